// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_FUZZ_CHAINTYPES_HH
#define VELK_FUZZ_CHAINTYPES_HH

#include <cstdint>
#include <ostream>
#include "Packets/Packet.hh"
#include "Packets/PacketType.hh"
#include "Packets/ParseInt.hh"

// Layer types for driving packet chains, beside DataPacketType (plain
// bytes). HeadType is a 3-byte header, its payload the rest of the layer,
// read as data. FrameType is a 2-byte header and a 4-byte trailer around a
// payload read as HeadType. Their init, finalize and dump write and print
// fields, so that a model can see each of them run, in the right order and
// on the right bytes.
//
// A named namespace: in an anonymous one the offset constants of a field
// list would be unused constants of internal linkage, a warning.

namespace velk {
namespace fuzz {
namespace chain {

struct Parse_Head : public velk::PacketParserBase
{
    Parse_Head(data_iterator i, state_type s) : PacketParserBase(i, s) {}

    VELK_PARSER_FIELDS(velk::PacketParserBase,
        (Field, tag,    velk::Parse_UInt8 )
        (Field, length, velk::Parse_UInt16) )

    void init() const { defaultInit(); }
};

struct Parse_Frame : public velk::PacketParserBase
{
    Parse_Frame(data_iterator i, state_type s) : PacketParserBase(i, s) {}

    VELK_PARSER_FIELDS(velk::PacketParserBase,
        (Field, check, velk::Parse_UInt16) )

    void init() const { defaultInit(); }
};

constexpr std::uint8_t headInitTag = 0xA5;
constexpr std::uint16_t frameInitCheck = 0xF00D;

struct HeadType : public velk::PacketTypeBase, public velk::PacketTypeMixin<HeadType>
{
    typedef velk::PacketTypeMixin<HeadType> mixin;
    typedef Parse_Head parser;

    using mixin::initSize;
    using mixin::nextPacketRange;

    static void init(velk::Packet p)
    {
        velk::ConcretePacket<HeadType> h = p.as<velk::ConcretePacket<HeadType> >();
        h->init();
        h->tag().value(headInitTag);
    }

    static void finalize(velk::Packet p)
    {
        p.as<velk::ConcretePacket<HeadType> >()->length().value(std::uint16_t(p.size()));
    }

    static void dump(velk::ConcretePacket<HeadType> p, std::ostream & os)
    {
        unsigned const tag = p->tag();
        unsigned const length = p->length();
        os << "H" << p.size() << ':' << tag << ',' << length << '\n';
    }
};

struct FrameType : public velk::PacketTypeBase, public velk::PacketTypeMixin<FrameType>
{
    typedef velk::PacketTypeMixin<FrameType> mixin;
    typedef Parse_Frame parser;

    using mixin::nextPacketRange;

    static size_type initHeadSize() { return 2; }
    static size_type initSize() { return 6; }

    static void init(velk::Packet p)
    {
        velk::ConcretePacket<FrameType> f = p.as<velk::ConcretePacket<FrameType> >();
        f->init();
        f->check().value(frameInitCheck);
    }

    static factory_t nextPacketType(velk::Packet)
    {
        return velk::ConcretePacket<HeadType>::factory();
    }

    /// The sum of the payload bytes: it covers the payload's own header, so
    /// it is right only when the payload was finalised first.
    static void finalize(velk::Packet p)
    {
        velk::PacketData & d = p.data();
        unsigned sum = 0;
        if (d.size() >= initSize())
            for (velk::PacketData::iterator i = d.begin() + 2; i != d.end() - 4; ++i)
                sum += *i;
        p.as<velk::ConcretePacket<FrameType> >()->check().value(std::uint16_t(sum));
    }

    static void dump(velk::ConcretePacket<FrameType> p, std::ostream & os)
    {
        unsigned const check = p->check();
        os << "F" << p.size() << ':' << check << '\n';
    }
};

typedef velk::ConcretePacket<HeadType> HeadPacket;
typedef velk::ConcretePacket<FrameType> FramePacket;

} // namespace chain
} // namespace fuzz
} // namespace velk

#endif
