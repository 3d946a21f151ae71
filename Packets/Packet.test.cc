// SPDX-License-Identifier: BSD-2-Clause
#include "Packets/Packet.hh"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <sstream>
#include "Packets/TestPackets.test.hh"
#include "Utils/Assertions.test.hh"

using namespace velk;
using namespace velk::test;

namespace {

// Counts the heap allocations of the code under test while enabled; fails
// them all while `failAllocations` is set.
bool countAllocations = false;
unsigned long allocations = 0;
bool failAllocations = false;

} // namespace

// Not inlined: the compiler would otherwise see free() meet a pointer from
// operator new and call it a mismatch.
__attribute__((noinline)) void * operator new(std::size_t size)
{
    if (countAllocations)
        ++allocations;
    if (failAllocations)
        throw std::bad_alloc();
    // A request for 0 bytes takes 1: malloc(0) may return null, which would read as exhausted
    // memory here.
    if (void * p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

__attribute__((noinline)) void operator delete(void * p) noexcept
{
    std::free(p);
}

// The sized form is replaced along with the plain one, so that memory from malloc() goes back to
// free() whichever form a delete expression picks.
__attribute__((noinline)) void operator delete(void * p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

/// Bytes of a framed packet (12-byte header, 4-byte trailer) of `size`.
std::string framed(std::size_t size)
{
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = char(0x30 + i);
    return s;
}

} // namespace

TEST_F(PacketTest, HandlesCompareByLayer)
{
    Packet none;
    EXPECT_FALSE(none);
    EXPECT_TRUE(!none);
    EXPECT_FALSE(none.valid());
    EXPECT_EQ(Packet(), none);

    OuterPacket p = OuterPacket::create(countingBytes(40));
    Packet copy = p;
    Packet other = copy;
    EXPECT_TRUE(p && copy);
    EXPECT_EQ(p, copy);
    EXPECT_EQ(copy, other);
    EXPECT_NE(p, p.next());
    EXPECT_EQ(p.next(), p.next());
    EXPECT_NE(none, p);
}

TEST_F(PacketTest, NextParsesThePayloadOnce)
{
    // Header and trailer take 12 + 4 of the 20 bytes, so the payload is 4 bytes at offset 12.
    FramedPacket p = FramedPacket::create(framed(20));
    EXPECT_EQ(0u, PacketInterpreter<DataPacketType>::allocCounter());
    Packet payload = p.next();
    EXPECT_EQ(1u, PacketInterpreter<DataPacketType>::allocCounter());
    EXPECT_EQ(12, offsetOf(payload));
    EXPECT_EQ(4u, payload.size());
    EXPECT_EQ(DataPacket::factory(), payload.factory());
    EXPECT_EQ(payload, p.next());
    EXPECT_EQ(payload, p.last());
    // Still 1 after the further next() and last() calls: they hand out the layer already in the
    // chain.
    EXPECT_EQ(1u, PacketInterpreter<DataPacketType>::allocCounter());
    EXPECT_EQ(p, payload.prev());
    EXPECT_EQ(p, payload.first());
    EXPECT_FALSE(p.prev());
}

TEST_F(PacketTest, EmptyOrMissingNextRangeEndsTheChain)
{
    // With 16 bytes the header and trailer meet and leave an empty range; the shorter sizes cannot
    // hold both. Either way next() gives a null handle and p is its own last layer.
    for (std::size_t size : {16, 15, 3, 0}) {
        FramedPacket p = FramedPacket::create(framed(size));
        EXPECT_FALSE(p.next()) << size;
        EXPECT_EQ(p, p.last()) << size;
        EXPECT_EQ(0u, PacketInterpreter<DataPacketType>::allocCounter()) << size;
    }
}

TEST_F(PacketTest, LastParsesEveryLayer)
{
    // Headers of 14, 20 and 10 bytes put the data layer at 44, with 6 bytes left: four
    // interpreters in all.
    OuterPacket p = OuterPacket::create(countingBytes(50));
    Packet last = p.last();
    EXPECT_EQ(DataPacket::factory(), last.factory());
    EXPECT_EQ(44, offsetOf(last));
    EXPECT_EQ(4u, liveInterpreters());
    EXPECT_EQ(last, p.next().last());
    EXPECT_EQ(last, last.last());
    EXPECT_FALSE(last.next());
}

TEST_F(PacketTest, DumpParsesTheWholeChainFirst)
{
    OuterPacket p = OuterPacket::create(countingBytes(50));
    std::ostringstream os;
    p.dump(os);
    // Only the three header layers print, each with its window size: 50, 50 - 14 = 36, 36 - 20 =
    // 16. The data layer adds no text, but the count of 4 below shows it was parsed too.
    EXPECT_EQ("H14(50)H20(36)H10(16)", os.str());
    EXPECT_EQ(4u, liveInterpreters());
}

TEST_F(PacketTest, ParseNextAsInvalidatesTheOldNextLayer)
{
    OuterPacket p = OuterPacket::create(countingBytes(50));
    Packet old = p.next();
    DataPacket data = p.parseNextAs<DataPacket>();
    EXPECT_FALSE(old);
    // The old layer is off the chain but still held by `old`, so its window keeps its last size,
    // 50 - 14 = 36.
    EXPECT_EQ(36u, old.size());
    EXPECT_EQ(data, p.next());
    EXPECT_EQ(data, p.last());
}

TEST_F(PacketTest, TypedHandleAccessorsAndConversions)
{
    OuterPacket p = OuterPacket::create();
    p->tag() = 0x42;
    Packet generic = p;
    EXPECT_EQ(0x42, generic.as<OuterPacket>()->tag());
    EXPECT_EQ(OuterPacket::factory(), generic.factory());
    EXPECT_EQ(typeIdValue<OuterPacket>(), generic.typeId());
    OuterPacket copy = p.clone();
    EXPECT_NE(p, copy);
    EXPECT_EQ(0x42, copy->tag());
    copy->tag() = 1;
    EXPECT_EQ(0x42, p->tag());
}

TEST_F(PacketTest, TypedCreationAroundAPacket)
{
    OuterPacket outer = OuterPacket::create(30);
    // The 16 bytes after the outer header give way to a 12-byte layer: 14 + 12 = 26.
    LeafPacket leaf = LeafPacket::createAfter(outer, 12);
    EXPECT_EQ(26u, outer.size());
    // An empty layer replaces whatever followed the 10-byte leaf header, so the leaf drops from 12
    // bytes to 10 and outer to 14 + 10 = 24.
    DataPacket data = DataPacket::createAfter(leaf, Packet::noinit);
    EXPECT_TRUE(data.data().empty());
    EXPECT_EQ(24u, outer.size());
    FramedPacket framed = FramedPacket::createBefore(outer);
    EXPECT_EQ(40u, framed.size());
    EXPECT_EQ(framed, data.first());
    // The layer before outer is replaced, not wrapped, so `framed` ends up detached. Without
    // initialisation the new layer adds no bytes and covers just outer's 24.
    FramedPacket bare = FramedPacket::createBefore(outer, Packet::noinit);
    EXPECT_EQ(bare, outer.prev());
    EXPECT_EQ(24u, bare.size());
    EXPECT_FALSE(framed);
}

TEST_F(PacketTest, ReceivingASectionAllocatesOnlyItsBytes)
{
#ifdef VELK_POOL_ALLOC_ON_HEAP
    GTEST_SKIP() << "the pooled classes are on the heap under the sanitizer";
#endif
    std::string const bytes = framed(188);
    auto receive = [&bytes] {
        FramedPacket section = FramedPacket::create(bytes);
        Packet payload = section.last();
        return payload.size();
    };
    // Warm up: the pools take their first blocks.
    EXPECT_EQ(172u, receive());
    allocations = 0;
    // Switched on only now, so that neither the string nor the warm-up counts, and off again
    // before the expectations, which may allocate themselves.
    countAllocations = true;
    std::size_t total = 0;
    for (int i = 0; i < 1000; ++i)
        total += receive();
    countAllocations = false;
    EXPECT_EQ(172000u, total);
    EXPECT_EQ(1000u, allocations); // the byte vector, once a packet
}

TEST_F(PacketTest, ExhaustedMemoryThrowsBadAllocAndLeaksNothing)
{
    // Packets are made until the memory runs out: with the pools, once their
    // free chunks are used up and they ask for more. No byte vector is
    // needed, so the pools are what fails.
    std::vector<DataPacket> held;
    // Reserved while allocation still works: push_back() then never has to grow the vector, and
    // the capacity bounds the loop if the memory does not run out.
    held.reserve(1 << 16);
    failAllocations = true;
    bool exhausted = false;
    while (!exhausted && held.size() < held.capacity()) {
        try {
            held.push_back(DataPacket::create(0, Packet::noinit));
        } catch (std::bad_alloc const &) {
            exhausted = true;
        }
    }
    // Reset before the expectations, which may need memory to report.
    failAllocations = false;
    EXPECT_TRUE(exhausted);
    // The failed creation counts nothing and keeps nothing.
    EXPECT_EQ(held.size(), liveStorages());
    EXPECT_EQ(held.size(), liveInterpreters());
    held.clear();
    EXPECT_NO_THROW(DataPacket::create(0, Packet::noinit));
}

TEST(PacketDeathTest, NullHandleAborts)
{
    VELK_REQUIRE_ASSERTIONS();
    VELK_EXPECT_ASSERT_FAILS(Packet().next(), "packet_");
    VELK_EXPECT_ASSERT_FAILS(Packet().data(), "packet_");
    VELK_EXPECT_ASSERT_FAILS(OuterPacket()->tag(), "packet_");
}

TEST(PacketDeathTest, UseAfterFreeOfAPooledInterpreterIsReported)
{
#ifndef VELK_POOL_ALLOC_ON_HEAP
    GTEST_SKIP() << "only the sanitizer build sees freed memory";
#endif
    // Closing the inner block drops the last handle, which frees the storage; the raw pointer then
    // reads a freed count. The statement runs in a child process, so the sanitizer's abort does
    // not end the test run.
    EXPECT_DEATH(
        {
            detail::PacketImpl * storage;
            {
                DataPacket p = DataPacket::create(countingBytes(4));
                storage = Peek::storage(p);
            }
            std::printf("%ld\n", storage->refcount());
        },
        "heap-use-after-free");
    EXPECT_DEATH(
        {
            PacketInterpreterBase * interpreter;
            {
                DataPacket p = DataPacket::create(countingBytes(4));
                interpreter = Peek::interpreter(p);
            }
            std::printf("%u\n", interpreter->refcount());
        },
        "heap-use-after-free");
}
