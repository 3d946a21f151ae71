// Reduced reproductions of the faults the fuzzers found. A test whose fault
// is not fixed yet is DISABLED_ (it aborts, or overflows a buffer): enable it
// with the fix, and remove the fault's switch from the fuzz target.

#include <string>
#include <gtest/gtest.h>
#include "Packets/Packet.hh"
#include "fuzz/ChainTypes.hh"

namespace {

using velk::fuzz::chain::FramePacket;
using velk::fuzz::chain::HeadPacket;

// A 6-byte frame has an empty payload range at offset 2. Cutting the frame's
// trailer erases the bytes from 2 on: they lie after the empty payload, which
// must stay at offset 2. It is moved back by 4 instead, to before its
// parent's first byte (the window wraps below 0 and the next access aborts).
TEST(PacketChainRegression, DISABLED_EraseAfterEmptyLayerLeavesItInPlace)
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

// append() with a layer of the same packet: the source grows while the
// destination is resized inside it, and the copy then writes past the bytes
// (a heap overflow); the new layer, now after the source in its own chain, is
// then copied again and again until a window runs past the bytes.
// Expected: the result of appending a copy taken first.
TEST(PacketChainRegression, DISABLED_AppendFromSamePacketCopiesTheSource)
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

// A field read on a packet of no bytes must throw TruncatedPacketException
// without undefined behaviour. The accessor adds the field's offset (1) to
// the position in an empty byte vector, a null pointer, before the field
// parser checks its size. g++'s sanitizer lets it pass; clang's reports it.
TEST(PacketChainRegression, FieldOfEmptyPacketIsTruncated)
{
    HeadPacket head = HeadPacket::create(std::string());
    EXPECT_THROW(head->length(), velk::TruncatedPacketException);
}

} // namespace
