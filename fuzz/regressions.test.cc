// Reduced reproductions of the faults the fuzzers found.

#include <string>
#include <gtest/gtest.h>
#include "Packets/Packet.hh"
#include "Packets/PacketType.hh"
#include "fuzz/ChainTypes.hh"

namespace {

using velk::fuzz::chain::FramePacket;
using velk::fuzz::chain::HeadPacket;

// A 6-byte frame has an empty payload range at offset 2. Cutting the frame's
// trailer erases the bytes from 2 on: they lie after the empty payload, which
// must stay at offset 2 (moved back by 4, its window would wrap below 0).
TEST(PacketChainRegression, EraseAfterEmptyLayerLeavesItInPlace)
{
    FramePacket frame = FramePacket::create(6);
    velk::Packet payload = frame.parseNextAs<velk::DataPacket>();
    ASSERT_EQ(0u, payload.size());
    frame.data().resize(2);
    EXPECT_EQ(2u, frame.size());
    ASSERT_TRUE(payload);
    EXPECT_EQ(0u, payload.size());
    EXPECT_EQ(2, payload.data().begin() - frame.data().begin());
}

// append() with a layer of the same packet: the source would grow while the
// destination is resized inside it. Expected: the result of appending a copy
// taken first.
TEST(PacketChainRegression, AppendFromSamePacketCopiesTheSource)
{
    std::string const bytes = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a";
    FramePacket frame = FramePacket::create(bytes);
    velk::Packet copy = frame.append(frame);
    // The 4-byte payload range grows to the frame's 10 bytes.
    EXPECT_EQ(16u, frame.size());
    ASSERT_EQ(10u, copy.size());
    EXPECT_EQ(bytes, std::string(copy.data().begin(), copy.data().end()));
    EXPECT_EQ(frame.factory(), copy.factory());
}

// A field read on a packet of no bytes throws TruncatedPacketException
// without forming a position past the data (in an empty byte vector, an
// offset added to a null pointer, which clang's sanitizer reports).
TEST(PacketChainRegression, FieldOfEmptyPacketIsTruncated)
{
    HeadPacket head = HeadPacket::create(std::string());
    EXPECT_THROW(head->length(), velk::TruncatedPacketException);
}

} // namespace
