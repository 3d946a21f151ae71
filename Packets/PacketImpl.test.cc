// SPDX-License-Identifier: BSD-2-Clause
#include "Packets/PacketImpl.hh"

#include <functional>
#include <list>
#include "Packets/TestPackets.test.hh"
#include "Utils/Assertions.test.hh"

using namespace velk;
using namespace velk::test;

namespace {

// Byte offsets as a half-open pair: (14, 100) covers bytes 14 to 99.
typedef std::pair<long, long> Window;

// The window of `p`, counted from the first byte of `outer`. Both must share one storage, because
// the offset is a difference of iterators.
Window windowOf(Packet const & p, Packet const & outer)
{
    // Both iterators are fetched anew on each call, since a change to the bytes may have moved
    // them.
    long const b = p.data().begin() - outer.data().begin();
    return Window(b, b + long(p.size()));
}

// One row: a label printed on failure, a change to make, and the windows expected afterwards, all
// counted from P1's first byte.
struct ChainCase
{
    char const * change;
    std::function<void(Packet const & p1, Packet const & p2, Packet const & p3)> apply;
    Window p1, p2, p3;
};

} // namespace

// The layer a change is made for matters as much as its offset. Bytes inserted for P2 at 34 go in
// front of P3, which moves to 38. Bytes inserted for P2 at 100 lie behind P3, which keeps (34,
// 100) while P1 and P2 grow to 104.
TEST_F(ChainTest, WindowsFollowTheirBytes)
{
    // The offsets in the rows rest on this layout, so a different one stops the test here.
    ASSERT_EQ(Window(14, 100), windowOf(p2, p1));
    ASSERT_EQ(Window(34, 100), windowOf(p3, p1));

    ChainCase const cases[] = {
        // Made for the first layer: both later windows move.
        {"insert 4 at 5 for P1",
         [](Packet const & p1, Packet const &, Packet const &) {
             // Offset 5 lies before both later layers, so their starts move by 4 (14 to 18, 34 to
             // 38) and the common end goes to 104.
             p1.data().insert(p1.data().begin() + 5, 4, 0);
         },
         {0, 104}, {18, 104}, {38, 104}},
        {"erase 2..4 for P1",
         [](Packet const & p1, Packet const &, Packet const &) {
             // The end iterator is exclusive: bytes 2, 3 and 4 go, so the starts drop by 3 to 11
             // and 31.
             p1.data().erase(p1.data().begin() + 2, p1.data().begin() + 5);
         },
         {0, 97}, {11, 97}, {31, 97}},
        {"insert 4 at 20 for P2",
         [](Packet const &, Packet const & p2, Packet const &) { p2.data().insert(p2.data().begin() + 6, 4, 0); },
         {0, 104}, {14, 104}, {38, 104}},
        {"insert 4 at 34 (P3's first byte) for P2",
         [](Packet const &, Packet const & p2, Packet const &) { p2.data().insert(p2.data().begin() + 20, 4, 0); },
         {0, 104}, {14, 104}, {38, 104}},
        {"insert 4 at 100 (P2's end) for P2",
         [](Packet const &, Packet const & p2, Packet const &) { p2.data().insert(p2.data().end(), 4, 0); },
         {0, 104}, {14, 104}, {34, 100}},
        {"insert 1 at 14 for P2",
         [](Packet const &, Packet const & p2, Packet const &) { p2.data().insert(p2.data().begin(), 0x55); },
         {0, 101}, {14, 101}, {35, 101}},
        {"erase 20..25 for P2",
         [](Packet const &, Packet const & p2, Packet const &) {
             // P2 starts at 14, so its 6 to 11 are packet offsets 20 to 25. Six bytes go in front
             // of P3, whose start drops from 34 to 28.
             p2.data().erase(p2.data().begin() + 6, p2.data().begin() + 12);
         },
         {0, 94}, {14, 94}, {28, 94}},
        {"erase 15 for P2",
         [](Packet const &, Packet const & p2, Packet const &) { p2.data().erase(p2.data().begin() + 1); },
         {0, 99}, {14, 99}, {33, 99}},
        {"insert 4 at 50 for the last interpreter",
         [](Packet const &, Packet const &, Packet const & p3) { p3.data().insert(p3.data().begin() + 16, 4, 0); },
         {0, 104}, {14, 104}, {34, 104}},
        {"resize P2 to its own size",
         [](Packet const &, Packet const & p2, Packet const &) { p2.data().resize(86, 0x55); },
         {0, 100}, {14, 100}, {34, 100}},
        {"resize P3 to 0",
         [](Packet const &, Packet const &, Packet const & p3) { p3.data().resize(0, 0); },
         {0, 34}, {14, 34}, {34, 34}},
        {"resize P3 by 3",
         [](Packet const &, Packet const &, Packet const & p3) { p3.data().resize(69, 0x55); },
         {0, 103}, {14, 103}, {34, 103}},
    };
    for (ChainCase const & c : cases) {
        // Called by hand to start each row from a new chain; otherwise the changes would add up
        // from row to row.
        SetUp();
        // A copy, not iterators, because the change may move or drop the bytes.
        std::vector<std::uint8_t> const p3Bytes(p3.data().begin(), p3.data().end());
        c.apply(p1, p2, p3);
        // The start is 0 by construction here, so this row checks P1's size.
        EXPECT_EQ(c.p1, windowOf(p1, p1)) << c.change;
        EXPECT_EQ(c.p2, windowOf(p2, p1)) << c.change;
        EXPECT_EQ(c.p3, windowOf(p3, p1)) << c.change;
        // A change made before or after P3 leaves P3's bytes alone.
        if (c.p3.second - c.p3.first == long(p3Bytes.size())) {
            // The three rows that change P3's own size, ending with 70, 0 and 69 bytes, are
            // skipped by the condition above.
            EXPECT_TRUE(std::equal(p3Bytes.begin(), p3Bytes.end(), p3.data().begin()))
                << c.change;
        }
    }
}

// P3 has 66 bytes, so a resize to 69 adds three at its end, and the layers around it must grow
// too.
TEST_F(ChainTest, ResizeGrowsAtTheEndWithTheFillValue)
{
    p3.data().resize(69, 0x55);
    EXPECT_EQ(std::vector<std::uint8_t>(3, 0x55),
              std::vector<std::uint8_t>(p3.data().end() - 3, p3.data().end()));
    // The fourth byte from the end is the old last one, offset 99 in the packet, and still holds
    // its counting value.
    EXPECT_EQ(99, p3.data().end()[-4]);
    // Resizing to the current size adds nothing, so the new fill value is not used and P1 stays at
    // 34 + 69 = 103.
    p3.data().resize(69, 0x11);
    EXPECT_EQ(103u, p1.size());
}

// A truncated layer goes one of two ways: without a holder it is deleted at once, with one it is
// detached and lives until that holder goes.
TEST_F(ChainTest, TruncationDetachesHeldLayersAndFreesTheRest)
{
    detail::PacketImpl * storage = Peek::storage(p1);
    // Dropping the handle takes one count off the storage, but the layer stays in the chain, so
    // three interpreters remain.
    p2 = Packet();
    EXPECT_EQ(2, storage->refcount());
    EXPECT_EQ(3u, liveInterpreters());

    // The raw pointer outlives the temporary handle because the chain still owns the layer.
    PacketInterpreterBase * second = Peek::interpreter(p1.next());
    storage->truncateInterpreters(second);
    EXPECT_EQ(2u, liveInterpreters()); // the unheld second layer is gone at once
    // Detaching p3 also gave back its count on the storage; only p1's is left.
    EXPECT_EQ(1, storage->refcount());
    EXPECT_FALSE(p3);

    p1 = OuterPacket();
    EXPECT_EQ(0u, liveStorages());
    EXPECT_EQ(1u, liveInterpreters()); // p3 lives on, detached, for its handle
    // The size is still the old window's, 100 - 34, though the storage is gone.
    EXPECT_EQ(66u, p3.size());
}

// Detaching the only held layer takes the storage's count to zero in the middle of the loop over
// the chain.
TEST_F(PacketTest, TruncationDetachingEveryHolderFreesThePacketOnlyAtItsEnd)
{
    // The one held layer is detached while other layers are still to be
    // erased: the storage must survive until the truncation is done.
    struct Case { bool backwards; unsigned from; unsigned held; };
    // Forwards removes the given layer and those after it, backwards the given layer and those
    // before it. In each row the held layer is among them.
    Case const cases[] = {{false, 1, 1}, {false, 0, 0}, {true, 1, 0}, {true, 2, 1}};
    std::size_t const sizes[] = {100, 86, 66};
    for (Case const & c : cases) {
        SCOPED_TRACE(testing::Message() << (c.backwards ? "backwards" : "forwards") << " from "
                                        << c.from << ", held " << c.held);
        Packet layers[3];
        layers[0] = OuterPacket::create(countingBytes(100));
        layers[1] = layers[0].next();
        layers[2] = layers[1].next();
        // Both raw pointers are taken while the handles still exist, and they add no count that
        // would hide the effect.
        detail::PacketImpl * storage = Peek::storage(layers[0]);
        PacketInterpreterBase * from = Peek::interpreter(layers[c.from]);
        // From here on `layers[c.held]` is the one holder, so the storage's count is 1.
        for (unsigned k = 0; k < 3; ++k)
            if (k != c.held)
                layers[k] = Packet();
        if (c.backwards)
            storage->truncateInterpretersBackwards(from);
        else
            storage->truncateInterpreters(from);
        EXPECT_EQ(0u, liveStorages());
        EXPECT_EQ(1u, liveInterpreters());
        EXPECT_FALSE(layers[c.held]);
        EXPECT_EQ(sizes[c.held], layers[c.held].size());
    }
}

TEST_F(ChainTest, TruncatingBackwardsRemovesTheGivenLayerToo)
{
    detail::PacketImpl * storage = Peek::storage(p1);
    storage->truncateInterpretersBackwards(Peek::interpreter(p2));
    EXPECT_FALSE(p1);
    EXPECT_FALSE(p2);
    EXPECT_TRUE(p3);
    // With both earlier layers gone, p3 becomes the first of the chain. Its handle also keeps
    // `storage` valid for the last check.
    EXPECT_EQ(p3, p3.first());
    EXPECT_FALSE(p3.prev());
    EXPECT_EQ(Peek::interpreter(p3), storage->first());
}

TEST_F(PacketTest, StorageLivesWhileAnyLayerIsHeld)
{
    // The handle to the first layer is a temporary and dies with this statement; the count held
    // through `inner` keeps the storage.
    Packet inner = OuterPacket::create(countingBytes(40)).next();
    EXPECT_EQ(1u, liveStorages());
    EXPECT_EQ(2u, liveInterpreters());
    EXPECT_EQ(1, Peek::storage(inner)->refcount());
    // The first layer, unheld, is still reachable.
    EXPECT_EQ(14, inner.prev().data()[14]);
    inner = Packet();
    EXPECT_EQ(0u, liveStorages());
    EXPECT_EQ(0u, liveInterpreters());
}

TEST_F(PacketTest, UnheldLayerStaysInTheChain)
{
    OuterPacket p1 = OuterPacket::create(countingBytes(100));
    Packet p3 = p1.next().next();
    Packet p2 = p1.next();
    detail::PacketImpl * storage = Peek::storage(p1);
    // One count for each of the three handles; the temporaries of the walk have given theirs back.
    EXPECT_EQ(3, storage->refcount());
    p3 = Packet();
    EXPECT_EQ(2, storage->refcount());
    EXPECT_EQ(3u, liveInterpreters());
    // Walking the chain again reaches the third layer with its window unchanged, though its handle
    // was dropped.
    EXPECT_EQ(Window(34, 100), windowOf(p1.next().next(), p1));
    p1 = OuterPacket();
    p2 = Packet();
    EXPECT_EQ(0u, liveStorages());
}

TEST_F(PacketTest, GuardFreesAnUnheldStorage)
{
    // A new storage starts without holders, so the guard's count below is the first, and its
    // release deletes the storage.
    detail::PacketImpl * storage = new detail::PacketImpl(5, 0x11);
    EXPECT_EQ(1u, liveStorages());
    {
        detail::PacketImpl::Guard guard(storage);
        EXPECT_EQ(1, storage->refcount());
        EXPECT_EQ(5u, storage->size());
        EXPECT_EQ(nullptr, storage->first());
    }
    EXPECT_EQ(0u, liveStorages());
}

TEST_F(PacketTest, StorageCopiesAnIteratorRange)
{
    // Bytes in contiguous storage go as one block; everything else, wider
    // elements included, value by value.
    std::vector<std::uint8_t> const expected = {0x01, 0xFF, 0x00, 0x7F};
    // The bytes are copied out before the guard goes out of scope and frees the storage.
    auto copied = [](auto first, auto last) {
        detail::PacketImpl::Guard guard(new detail::PacketImpl(first, last));
        return std::vector<std::uint8_t>(guard.p->begin(), guard.p->end());
    };
    // The length is given because the third byte is zero; without it the string would end after
    // two bytes.
    std::string const text("\x01\xff\x00\x7f", 4);
    std::vector<std::uint8_t> const bytes = expected;
    // A block copy would take the bytes of the ints themselves; value by value, 255 becomes 0xFF.
    std::vector<int> const wide = {1, 255, 0, 127};
    std::list<char> const list(text.begin(), text.end());
    EXPECT_EQ(expected, copied(text.begin(), text.end()));
    EXPECT_EQ(expected, copied(text.data(), text.data() + text.size()));
    EXPECT_EQ(expected, copied(bytes.begin(), bytes.end()));
    EXPECT_EQ(expected, copied(wide.begin(), wide.end()));
    EXPECT_EQ(expected, copied(list.begin(), list.end()));
    EXPECT_TRUE(copied(text.end(), text.end()).empty());
    detail::PacketImpl::Guard empty(new detail::PacketImpl());
    EXPECT_EQ(0u, empty.p->size());
}

TEST(PacketImplDeathTest, BrokenCountsAndLinksAbort)
{
    VELK_REQUIRE_ASSERTIONS();
    // The guard holds a single count, so giving back two would take it below zero.
    VELK_EXPECT_ASSERT_FAILS(
        {
            detail::PacketImpl::Guard guard(new detail::PacketImpl());
            guard.p->release(2);
        },
        "refcount_ >= n");
    // The list's safe-mode hook refuses to link an interpreter twice.
    VELK_EXPECT_ASSERT_FAILS(
        {
            OuterPacket p = OuterPacket::create();
            Peek::storage(p)->appendInterpreter(Peek::interpreter(p));
        },
        "inited\\(to_insert\\)");
}
