// SPDX-License-Identifier: BSD-2-Clause
#include "Packets/PacketInterpreter.hh"

#include <sstream>
#include "Packets/TestPackets.test.hh"

using namespace velk;
using namespace velk::test;

namespace {

// Copies the window, so a result can be compared after the packet has changed or gone.
std::vector<std::uint8_t> bytesOf(Packet const & p)
{
    return std::vector<std::uint8_t>(p.data().begin(), p.data().end());
}

std::vector<std::uint8_t> zeros(std::size_t n)
{
    return std::vector<std::uint8_t>(n, 0);
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class InterpreterTest : public ChainTest {};

} // namespace

TEST_F(InterpreterTest, ParseNextAsReplacesTheLaterLayers)
{
    // The new layer takes over P1's whole next range, 100 - 14 = 86 bytes, and the handles to the
    // old layers become detached and test false.
    LeafPacket leaf = p1.parseNextAs<LeafPacket>();
    EXPECT_FALSE(p2);
    EXPECT_FALSE(p3);
    EXPECT_EQ(leaf, p1.next());
    EXPECT_EQ(p1, leaf.prev());
    EXPECT_EQ(14, offsetOf(leaf));
    EXPECT_EQ(86u, leaf.size());
    // Byte 14 of the packet still holds its counting value; initialising would have written 10
    // here.
    EXPECT_EQ(14, leaf->tag()); // read as it is, not initialised

    // The same operation with the type chosen at run time; this time `leaf` is the layer replaced.
    Packet again = p1.parseNextAs(InnerPacket::factory());
    EXPECT_FALSE(leaf);
    EXPECT_EQ(InnerPacket::factory(), again.factory());
    EXPECT_EQ(again, p1.next());
}

TEST_F(InterpreterTest, ParseNextAsWithoutNextRangeChangesNothing)
{
    // Stepping past p3 adds a data layer as the fourth of the chain. It has no next range, so
    // nothing can be parsed after it.
    Packet data = p3.next();
    ASSERT_TRUE(data);
    EXPECT_EQ(DataPacket::factory(), data.factory());
    EXPECT_THROW(data.parseNextAs<LeafPacket>(), InvalidPacketChainException);
    EXPECT_THROW(data.parseNextAs(LeafPacket::factory()), InvalidPacketChainException);
    EXPECT_EQ(data, p1.last());
    // The failed calls neither added a layer nor removed one.
    EXPECT_EQ(4u, liveInterpreters());
    EXPECT_STREQ("invalid packet chain", InvalidPacketChainException().what());
}

TEST_F(InterpreterTest, FinalizeRunsInnermostFirstFromTheGivenLayer)
{
    // The walk starts at the end of the chain and stops at the given layer, so p3 (H10) comes
    // before p2 (H20) and p1 is left out.
    p2.finalize();
    EXPECT_EQ(std::vector<std::string>({"finalize H10", "finalize H20"}), journal());
    // Emptied so that the second run is compared alone.
    journal().clear();
    p1.finalize();
    EXPECT_EQ(std::vector<std::string>({"finalize H10", "finalize H20", "finalize H14"}),
              journal());
}

// Chain order here, the reverse of finalizing: p2 before p3, each with its window's size.
TEST_F(InterpreterTest, DumpStartsAtTheGivenLayer)
{
    std::ostringstream os;
    p2.dump(os);
    EXPECT_EQ("H20(86)H10(66)", os.str()); // the data layer dumps nothing
    std::ostringstream all;
    p1.dump(all);
    EXPECT_EQ("H14(100)H20(86)H10(66)", all.str());
}

TEST_F(InterpreterTest, CloneCopiesFromTheGivenLayerOn)
{
    // Only the window of p2 is copied, into a storage of its own with 86 bytes. That makes p2's
    // copy the first layer, with nothing before it.
    Packet copy = p2.clone();
    EXPECT_EQ(2u, liveStorages());
    EXPECT_EQ(bytesOf(p2), bytesOf(copy));
    EXPECT_FALSE(copy.prev());
    EXPECT_EQ(p2.typeId(), copy.typeId());
    Packet copy3 = copy.next();
    EXPECT_EQ(p3.typeId(), copy3.typeId());
    // Offsets are carried over relative to the cloned layer: 34 - 14 = 20.
    EXPECT_EQ(20, offsetOf(copy3));
    EXPECT_EQ(66u, copy3.size());

    // Writing to the copy must not reach the source, whose first byte stays 14.
    copy.data()[0] = 0xEE;
    EXPECT_EQ(14, p2.data()[0]);

    // The cast is unchecked and is right here because p2 is an inner packet. The clone is the
    // third storage, next to the original and `copy`.
    InnerPacket typed = p2.as<InnerPacket>().clone();
    EXPECT_EQ(14, typed->tag());
    EXPECT_EQ(3u, liveStorages());
}

TEST_F(InterpreterTest, AppendCopiesAChainIntoTheNextRange)
{
    OuterPacket outer = OuterPacket::create(countingBytes(18)); // next range: 4 bytes
    InnerPacket packet = InnerPacket::create(countingBytes(30));
    Packet packetLeaf = packet.next();

    // The next range grows from 4 to the 30 bytes of `packet`, so `outer` ends up with 14 + 30 =
    // 44.
    Packet appended = outer.append(packet);
    EXPECT_EQ(44u, outer.size());
    EXPECT_EQ(outer.next(), appended);
    EXPECT_EQ(packet.typeId(), appended.typeId());
    EXPECT_EQ(bytesOf(packet), bytesOf(appended));
    Packet leaf = appended.next();
    EXPECT_EQ(packetLeaf.typeId(), leaf.typeId());
    // 14 bytes of outer header and 20 of inner header come before the leaf, which leaves 30 - 20 =
    // 10 bytes for it.
    EXPECT_EQ(34, offsetOf(leaf));
    EXPECT_EQ(10u, leaf.size());
    // The source is untouched.
    EXPECT_EQ(countingBytes(30), bytesOf(packet));
    EXPECT_EQ(packetLeaf, packet.next());

    // Appending drops what followed before.
    Packet old = p2;
    // Here the range is cut instead, from 86 to 10 bytes: 14 + 10 = 24.
    p1.append(DataPacket::create(countingBytes(10)));
    EXPECT_FALSE(old);
    EXPECT_EQ(24u, p1.size());

    DataPacket data = DataPacket::create(countingBytes(3));
    EXPECT_THROW(data.append(packet), InvalidPacketChainException);
}

TEST_F(PacketTest, CreateChecksTheMinimumSize)
{
    // One byte below the minimum of 14. The size is checked before anything is allocated, so no
    // storage is left behind.
    EXPECT_THROW(OuterPacket::create(13), TruncatedPacketException);
    EXPECT_EQ(0u, liveStorages());

    EXPECT_EQ(zeros(14), bytesOf(OuterPacket::create(14, Packet::noinit)));
    OuterPacket p = OuterPacket::create(14);
    std::vector<std::uint8_t> expected = zeros(14);
    // Initialising sets the first byte to 14; the others stay zero.
    expected[0] = 14;
    EXPECT_EQ(expected, bytesOf(p));
    EXPECT_EQ(expected, bytesOf(OuterPacket::create()));
    // Without a size and without initialising, the packet is empty, and the minimum is not
    // applied.
    EXPECT_EQ(0u, OuterPacket::create(Packet::noinit).size());
    EXPECT_EQ(30u, OuterPacket::create(30).size());
}

TEST_F(PacketTest, CreateOverBytesTakesThemAsTheyAre)
{
    // Three bytes are fewer than the 12 of the header, yet creation succeeds. The shortage shows
    // up later, as a missing next range and so no next layer.
    FramedPacket p = FramedPacket::create(std::string("abc"));
    EXPECT_EQ(3u, p.size());
    EXPECT_EQ('a', p.data()[0]);
    EXPECT_FALSE(Peek::interpreter(p)->nextPacketRange());
    EXPECT_FALSE(p.next());
}

TEST_F(PacketTest, HeadSizeDefaultsToInitSize)
{
    EXPECT_EQ(14u, PacketInterpreter<OuterType>::initHeadSize());
    EXPECT_EQ(14u, PacketInterpreter<OuterType>::initSize());
    EXPECT_EQ(12u, PacketInterpreter<FramedType>::initHeadSize());
    // 12 bytes in front of the payload and 4 behind it; the head size alone tells how the 16 are
    // divided.
    EXPECT_EQ(16u, PacketInterpreter<FramedType>::initSize());
}

TEST_F(InterpreterTest, CreateAfterCutsTheNextRangeToSize)
{
    OuterPacket outer = OuterPacket::create(countingBytes(34)); // next range: 20 bytes
    // The 20 bytes of the next range are cut to 5, so `outer` shrinks to 14 + 5 = 19. The new
    // layer reads as zeros, not as the counting bytes that were there.
    DataPacket data = DataPacket::createAfter(outer, 5);
    EXPECT_EQ(19u, outer.size());
    EXPECT_EQ(zeros(5), bytesOf(data));
    EXPECT_EQ(14, offsetOf(data));
    EXPECT_EQ(13, outer.data()[13]);

    // Initialised with its own default size, replacing what followed.
    Packet old = p2;
    LeafPacket leaf = LeafPacket::createAfter(p1);
    EXPECT_FALSE(old);
    EXPECT_EQ(24u, p1.size());
    EXPECT_EQ(10, leaf->tag());
    EXPECT_EQ(leaf, p1.next());

    // Each of these calls replaces the leaf made before it, so P1's size is 14 plus the newest
    // one: 14 + 30 = 44, then 14 + 0 = 14.
    EXPECT_EQ(30u, LeafPacket::createAfter(p1, 30, Packet::noinit).size());
    EXPECT_EQ(44u, p1.size());
    EXPECT_EQ(0u, LeafPacket::createAfter(p1, Packet::noinit).size());
    EXPECT_EQ(14u, p1.size());

    EXPECT_THROW(LeafPacket::createAfter(p1, 9), TruncatedPacketException);
    // Had the range been resized before the size check, P1 would now have 14 + 9 = 23 bytes.
    EXPECT_EQ(14u, p1.size());
}

TEST_F(InterpreterTest, CreateAfterNeedsANextRange)
{
    DataPacket data = DataPacket::create(countingBytes(4));
    // A data layer has no next range, so both forms throw, and the packet keeps its four bytes and
    // its single layer.
    EXPECT_THROW(LeafPacket::createAfter(data), InvalidPacketChainException);
    EXPECT_THROW(LeafPacket::createAfter(data, 12, Packet::noinit), InvalidPacketChainException);
    EXPECT_EQ(4u, data.size());
    EXPECT_FALSE(data.next());
}

TEST_F(PacketTest, CreateBeforeWrapsHeaderAndTrailerAround)
{
    DataPacket inner = DataPacket::create(countingBytes(10));
    // The payload is wrapped in place: 12 bytes go in front and 4 behind, 12 + 10 + 4 = 26, and
    // `inner` keeps its own 10 bytes at offset 12.
    FramedPacket framed = FramedPacket::createBefore(inner);
    EXPECT_EQ(framed, inner.prev());
    EXPECT_EQ(framed, inner.first());
    EXPECT_EQ(26u, framed.size());
    EXPECT_EQ(12, offsetOf(inner));
    EXPECT_EQ(10u, inner.size());
    std::vector<std::uint8_t> expected = zeros(12);
    expected[0] = 0xF5; // by init
    std::vector<std::uint8_t> const payload = countingBytes(10);
    expected.insert(expected.end(), payload.begin(), payload.end());
    // The trailer is zero; initialising touches only the first byte of the header.
    expected.insert(expected.end(), 4, 0);
    EXPECT_EQ(expected, bytesOf(framed));
}

TEST_F(InterpreterTest, CreateBeforeDropsTheLayersInFront)
{
    Packet old = p1;
    // Without initialising, no header or trailer is added, so the new layer has exactly p2's
    // window. P1 is detached.
    FramedPacket framed = FramedPacket::createBefore(p2, Packet::noinit);
    EXPECT_FALSE(old);
    EXPECT_EQ(framed, p2.prev());
    EXPECT_EQ(bytesOf(p2), bytesOf(framed));
    EXPECT_EQ(0, framed.data().begin() - p2.data().begin());
}

TEST_F(InterpreterTest, FieldsFollowTheWindowAfterAnInsertInFront)
{
    InnerPacket inner = p2.as<InnerPacket>();
    EXPECT_EQ(14, inner->tag());
    p1.data().insert(p1.data().begin() + 2, 3, 0xAA);
    EXPECT_EQ(17, offsetOf(inner));
    // The tag is the layer's first byte, which moved from 14 to 17. A parser still set on the old
    // place would read a different byte.
    EXPECT_EQ(14, inner->tag());
    EXPECT_EQ(inner.data().begin(), inner->i());
    EXPECT_EQ(14, Peek::interpreter(inner)->as<InnerType>()->fields().tag());
}

TEST_F(PacketTest, FactoryReachesEveryCreation)
{
    // Packet handle and interpreter hand out the same object, so factories can be compared by
    // address.
    PacketInterpreterBase::factory_t f = LeafPacket::factory();
    EXPECT_EQ(PacketInterpreter<LeafType>::factory(), f);
    EXPECT_EQ(10u, f->create()->data().size());
    EXPECT_EQ(0u, f->create(PacketInterpreterBase::noinit)->data().size());
    EXPECT_EQ(10, f->create(12)->data()[0]);
    EXPECT_EQ(0, f->create(12, PacketInterpreterBase::noinit)->data()[0]);
    EXPECT_THROW(f->create(9), TruncatedPacketException);

    OuterPacket outer = OuterPacket::create(40);
    PacketInterpreterBase::ptr base = Peek::interpreter(outer);
    // The returned pointer is dropped at once, but the layer stays in the chain until the next
    // call replaces it.
    EXPECT_EQ(10u, f->createAfter(base)->data().size());
    EXPECT_EQ(0u, f->createAfter(base, PacketInterpreterBase::noinit)->data().size());
    EXPECT_EQ(12u, f->createAfter(base, 12)->data().size());
    EXPECT_EQ(13u, f->createAfter(base, 13, PacketInterpreterBase::noinit)->data().size());
    // The last layer made has 13 bytes: 14 + 13 = 27.
    EXPECT_EQ(27u, outer.size());
    // Parsing keeps the range as it is, so the new layer has the same 13 bytes.
    PacketInterpreterBase::ptr parsed = f->parseNext(base);
    EXPECT_EQ(13u, parsed->data().size());
    EXPECT_EQ(f, parsed->factory());

    EXPECT_EQ(37u, f->createBefore(base)->data().size()); // a 10-byte header, no trailer
    EXPECT_EQ(10, offsetOf(outer));
    // The leaf made just before is dropped together with its 10 header bytes, so the size is 27
    // again and not 37.
    EXPECT_EQ(27u, f->createBefore(base, PacketInterpreterBase::noinit)->data().size());
}
