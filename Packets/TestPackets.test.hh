// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_PACKETS_TESTPACKETS_TEST_HH
#define VELK_PACKETS_TESTPACKETS_TEST_HH

// Packet types and peeks into the internals, shared by the packet core's tests.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "Packets/Packet.hh"
#include "Packets/PacketType.hh"
#include "Packets/ParseInt.hh"

namespace velk {
namespace test {

/// An opaque run of N bytes: a field parser of the tests' own, usable in a
/// field list like the integer parsers.
template <unsigned N>
struct Parse_Bytes : public PacketParserBase
{
    static constexpr size_type fixed_bytes = N;

    Parse_Bytes(data_iterator i, state_type s) : PacketParserBase(i, s, fixed_bytes) {}
};

/// A header of N bytes: a tag byte, then N - 1 bytes nobody reads.
template <unsigned N>
struct Parse_Header : public PacketParserBase
{
    Parse_Header(data_iterator i, state_type s) : PacketParserBase(i, s) {}

    VELK_PARSER_FIELDS(PacketParserBase,
        (Field, tag,  Parse_UInt8)
        (Field, rest, Parse_Bytes<N - 1>) )

    void init() const { defaultInit(); }
};

/// What the test types' dump and finalize did, in order.
inline std::vector<std::string> & journal()
{
    static std::vector<std::string> entries;
    return entries;
}

/// A layer with an N-byte header and the rest as payload, parsed as Next
/// (void: as plain data). init() sets the tag to N, so an initialised
/// header can be told from zero bytes.
template <unsigned N, class Next = void>
struct HeaderType
    : public PacketTypeBase,
      public PacketTypeMixin<HeaderType<N, Next> >
{
    typedef PacketTypeMixin<HeaderType> mixin;
    typedef Parse_Header<N> parser;

    using mixin::nextPacketRange;
    using mixin::initSize;

    static void init(Packet p)
    {
        mixin::init(p);
        p.as<ConcretePacket<HeaderType> >()->tag() = N;
    }

    static factory_t nextPacketType(Packet)
    {
        if constexpr (std::is_void<Next>::value)
            return no_factory();
        else
            return ConcretePacket<Next>::factory();
    }

    static std::string name() { return "H" + std::to_string(N); }

    static void finalize(Packet) { journal().push_back("finalize " + name()); }

    static void dump(ConcretePacket<HeaderType> p, std::ostream & os)
    {
        os << name() << '(' << p.size() << ')';
    }
};

/// A 12-byte header and a 4-byte trailer around the payload.
struct FramedType
    : public PacketTypeBase,
      public PacketTypeMixin<FramedType>
{
    typedef PacketTypeMixin<FramedType> mixin;
    typedef Parse_Header<12> parser;

    using mixin::nextPacketRange;

    static size_type initHeadSize() { return 12; }
    static size_type initSize() { return initHeadSize() + 4; }

    static void init(Packet p) { p.as<ConcretePacket<FramedType> >()->tag() = 0xF5; }
};

// The chain the tests use: Outer [0, n), Inner from 14, Leaf from 34, then
// plain data from 44.
typedef HeaderType<10> LeafType;
typedef HeaderType<20, LeafType> InnerType;
typedef HeaderType<14, InnerType> OuterType;
typedef ConcretePacket<LeafType> LeafPacket;
typedef ConcretePacket<InnerType> InnerPacket;
typedef ConcretePacket<OuterType> OuterPacket;
typedef ConcretePacket<FramedType> FramedPacket;

/// The storage and interpreter behind handles, for checking counts.
struct Peek : public PacketData, public Packet
{
    static detail::PacketImpl * storage(Packet const & p) { return p.data().*(&Peek::impl_); }
    static PacketInterpreterBase * interpreter(Packet const & p)
    {
        return (p.*(&Peek::ptr))().get();
    }
};

inline unsigned long liveStorages()
{
    return detail::PacketImpl::allocCounter();
}

/// Interpreters alive, over every type the tests use.
inline unsigned long liveInterpreters()
{
    return PacketInterpreter<DataPacketType>::allocCounter()
        + PacketInterpreter<OuterType>::allocCounter()
        + PacketInterpreter<InnerType>::allocCounter()
        + PacketInterpreter<LeafType>::allocCounter()
        + PacketInterpreter<FramedType>::allocCounter();
}

/// Bytes 0, 1, 2, ... n - 1 (mod 256).
inline std::vector<std::uint8_t> countingBytes(std::size_t n)
{
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = std::uint8_t(i);
    return bytes;
}

/// Offset of a layer's window from the first layer's first byte.
inline long offsetOf(Packet const & p)
{
    return p.data().begin() - p.first().data().begin();
}

/// Every test leaves no storage and no interpreter behind.
class PacketTest : public ::testing::Test
{
protected:
    void SetUp() override { journal().clear(); }
    void TearDown() override
    {
        EXPECT_EQ(0u, liveStorages());
        EXPECT_EQ(0u, liveInterpreters());
    }
};

/// Outer [0, 100), Inner [14, 100), Leaf [34, 100) over the bytes 0..99;
/// nothing parsed further.
class ChainTest : public PacketTest
{
protected:
    void SetUp() override
    {
        PacketTest::SetUp();
        p1 = OuterPacket::create(countingBytes(100));
        p2 = p1.next();
        p3 = p2.next();
    }

    void TearDown() override
    {
        p1 = OuterPacket();
        p2 = p3 = Packet();
        PacketTest::TearDown();
    }

    OuterPacket p1;
    Packet p2, p3;
};

} // namespace test
} // namespace velk

#endif
