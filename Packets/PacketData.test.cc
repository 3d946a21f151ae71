// SPDX-License-Identifier: BSD-2-Clause
#include "Packets/PacketData.hh"

#include <functional>
#include <stdexcept>
#include "Packets/TestPackets.test.hh"
#include "Utils/Assertions.test.hh"

using namespace velk;
using namespace velk::test;

TEST_F(PacketTest, FirstWindowCoversTheWholeStorage)
{
    DataPacket p = DataPacket::create(countingBytes(20));
    EXPECT_EQ(20u, p.size());
    EXPECT_FALSE(p.data().empty());
    EXPECT_EQ(Peek::storage(p)->begin(), p.data().begin());
    EXPECT_EQ(Peek::storage(p)->end(), p.data().end());
    EXPECT_EQ(19, p.data()[19]);
    p.data()[19] = 0xAB;
    // The const operator[] returns the byte by value and must see the write made through the
    // reference above.
    PacketData const & view = p.data();
    EXPECT_EQ(0xAB, view[19]);
}

TEST_F(PacketTest, SingleByteInsertAndErase)
{
    DataPacket p = DataPacket::create(countingBytes(3));
    // {0, 1, 2} becomes {0, 0x77, 1, 2}, then loses its first byte. begin() is asked for anew each
    // time, since the insert invalidates earlier iterators.
    p.data().insert(p.data().begin() + 1, 0x77);
    p.data().erase(p.data().begin());
    EXPECT_EQ(std::vector<std::uint8_t>({0x77, 1, 2}),
              std::vector<std::uint8_t>(p.data().begin(), p.data().end()));
}

TEST_F(PacketTest, ClearEmptiesTheLayerAndDetachesTheLaterOnes)
{
    // Outer [0, 100), Inner [14, 100), Leaf [34, 100). Cleared through the
    // layer's data view, with or without handles on it and the layers before
    // it: without them, the handles on the later layers, which the clear
    // detaches, were all that held the packet.
    struct Case { unsigned cleared; bool holdEarlier; };
    Case const cases[] = {{0, true}, {1, true}, {0, false}, {1, false}};
    long const begins[] = {0, 14, 34};
    std::size_t const sizes[] = {100, 86, 66};
    for (Case const & c : cases) {
        SCOPED_TRACE(testing::Message() << "layer " << c.cleared << ", earlier held "
                                        << c.holdEarlier);
        std::vector<Packet> layers;
        layers.push_back(OuterPacket::create(countingBytes(100)));
        layers.push_back(layers[0].next());
        layers.push_back(layers[1].next());
        PacketData & cleared = layers[c.cleared].data();
        // The handles on later layers remain and keep the storage alive, so `cleared` still refers
        // to a live interpreter, although nothing holds that one directly.
        if (!c.holdEarlier)
            for (unsigned k = 0; k <= c.cleared; ++k)
                layers[k] = Packet();
        // Without the earlier handles, detaching the later layers takes the last counts away; the
        // guard in PacketImpl::clear() keeps the storage until the bytes are erased, and frees it
        // on leaving.
        cleared.clear();
        for (unsigned k = c.cleared + 1; k < layers.size(); ++k) {
            EXPECT_FALSE(layers[k]) << k;
            EXPECT_EQ(sizes[k], layers[k].size()) << k; // a detached window keeps its size
        }
        if (c.holdEarlier) {
            Packet const & p = layers[c.cleared];
            EXPECT_TRUE(p);
            EXPECT_TRUE(p.data().empty());
            EXPECT_FALSE(p.next());
            EXPECT_EQ(begins[c.cleared], offsetOf(p));
            // Outer ends where the cleared window began: 0 bytes when it was cleared itself, 14
            // when Inner was, and byte 13 is then the last one left.
            EXPECT_EQ(std::size_t(begins[c.cleared]), layers[0].size());
            if (c.cleared > 0) {
                EXPECT_EQ(13, layers[0].data()[13]);
            }
        } else {
            EXPECT_EQ(0u, liveStorages());
            // Only the detached layers that still have a handle are left: 3 - 1 - 0 = 2 after
            // clearing Outer, 1 after clearing Inner.
            EXPECT_EQ(layers.size() - 1 - c.cleared, liveInterpreters());
        }
    }
}

TEST_F(ChainTest, ChangesOutsideTheWindowAreRefusedBeforeAnyChange)
{
    // Offsets from Inner's first byte; Inner is [14, 100), 86 bytes.
    struct Case { char const * change; std::function<void(PacketData &)> apply; };
    // Negative offsets reach bytes of Outer, which lie in the vector but outside Inner's window,
    // so the vector's own bounds would not tell them apart.
    auto at = [](PacketData & d, long k) { return d.begin() + k; };
    Case const cases[] = {
        {"erase(end(), end() + 4)", [&](PacketData & d) { d.erase(at(d, 86), at(d, 90)); }},
        {"erase(b + 6, b + 2)", [&](PacketData & d) { d.erase(at(d, 6), at(d, 2)); }},
        {"erase(b - 2, b + 3)", [&](PacketData & d) { d.erase(at(d, -2), at(d, 3)); }},
        {"erase(end())", [&](PacketData & d) { d.erase(at(d, 86)); }},
        {"erase(b - 1)", [&](PacketData & d) { d.erase(at(d, -1)); }},
        {"insert(end() + 100, 4, 0)", [&](PacketData & d) { d.insert(at(d, 186), 4, 0); }},
        {"insert(b - 1, 0)", [&](PacketData & d) { d.insert(at(d, -1), 0); }},
    };
    for (Case const & c : cases) {
        // Each case starts from a new chain, so one that did change something could not upset the
        // next.
        SetUp();
        EXPECT_THROW(c.apply(p2.data()), std::out_of_range) << c.change;
        EXPECT_EQ(100u, p1.size()) << c.change;
        EXPECT_EQ(86u, p2.size()) << c.change;
        EXPECT_EQ(34, offsetOf(p3)) << c.change;
        EXPECT_EQ(66u, p3.size()) << c.change;
        EXPECT_EQ(countingBytes(100), std::vector<std::uint8_t>(p1.data().begin(), p1.data().end()))
            << c.change;
    }
    // The edges themselves are inside.
    p2.data().insert(p2.data().end(), 0x55);
    // Takes the 0x55 back out: Inner goes from 86 to 87 bytes and back. The empty range on the
    // next line removes nothing.
    p2.data().erase(p2.data().end() - 1);
    p2.data().erase(p2.data().begin(), p2.data().begin());
    EXPECT_EQ(86u, p2.size());
}

TEST(PacketDataDeathTest, DetachedOrOutOfRangeAccessAborts)
{
    VELK_REQUIRE_ASSERTIONS();
    // `inner` is held, so the clear only detaches it; begin() needs the storage and aborts, where
    // size() would still answer.
    VELK_EXPECT_ASSERT_FAILS(
        {
            OuterPacket p = OuterPacket::create(countingBytes(30));
            Packet inner = p.next();
            p.data().clear();
            inner.data().begin();
        },
        "impl_");
    // Valid indices are 0 to 2; index 3, one past the end, must abort.
    VELK_EXPECT_ASSERT_FAILS(
        {
            DataPacket p = DataPacket::create(countingBytes(3));
            p.data()[3];
        },
        "n < size\\(\\)");
}

TEST(PacketDataTest, TruncatedPacketMessage)
{
    EXPECT_STREQ("truncated packet", TruncatedPacketException().what());
}
