// SPDX-License-Identifier: BSD-2-Clause
// Two packet types of one's own, IPv4 (RFC 791) and UDP (RFC 768): header
// parsers declared with a field list, and packet types that find and name
// the next layer, finalize and dump. Used by ip_udp.cc and section_road.cc.

#ifndef VELK_DOCS_EXAMPLES_IP_UDP_HH
#define VELK_DOCS_EXAMPLES_IP_UDP_HH

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>

#include "Packets/Packet.hh"
#include "Packets/PacketParser.hh"
#include "Packets/PacketType.hh"
#include "Packets/ParseInt.hh"
#include "Packets/typeidvalue.hh"
#include "Socket/INetAddressing.hh"

namespace example {

// [udp-parser]
// The UDP header, RFC 768: four 16-bit fields, 8 bytes.
struct Parse_UDP : public velk::PacketParserBase
{
    Parse_UDP(data_iterator i, state_type s) : PacketParserBase(i, s) {}

    VELK_PARSER_FIELDS(velk::PacketParserBase,
        (Field, source,      velk::Parse_UInt16)
        (Field, destination, velk::Parse_UInt16)
        (Field, length,      velk::Parse_UInt16)
        (Field, checksum,    velk::Parse_UInt16) )

    void init() const { defaultInit(); }
};
// [udp-parser]

// [udp-type]
struct UDPType
    : public velk::PacketTypeBase,
      public velk::PacketTypeMixin<UDPType>
{
    typedef velk::PacketTypeMixin<UDPType> mixin;
    typedef Parse_UDP parser;

    using mixin::nextPacketRange;  // the payload: everything after the header
    using mixin::init;             // parser().init()
    using mixin::initSize;         // parser::fixed_bytes: 8

    static void finalize(velk::Packet p);
    static void dump(velk::ConcretePacket<UDPType> p, std::ostream & os);
};

typedef velk::ConcretePacket<UDPType> UDPPacket;
// [udp-type]

// [ip-parser]
// The IPv4 header, RFC 791, 20 bytes without options. Fields that share
// their first byte with the entry after them are Overlay entries: they
// do not advance the running offset.
struct Parse_IPv4 : public velk::PacketParserBase
{
    Parse_IPv4(data_iterator i, state_type s) : PacketParserBase(i, s) {}

    VELK_PARSER_FIELDS(velk::PacketParserBase,
        (Overlay, version,     velk::Parse_UIntField<0, 4>)
        (Field,   ihl,         velk::Parse_UIntField<4, 8>)
        (Field,   tos,         velk::Parse_UInt8)
        (Field,   length,      velk::Parse_UInt16)
        (Field,   identifier,  velk::Parse_UInt16)
        (Overlay, reserved,    velk::Parse_Flag<0>)
        (Overlay, df,          velk::Parse_Flag<1>)
        (Overlay, mf,          velk::Parse_Flag<2>)
        (Field,   fragment,    velk::Parse_UIntField<3, 16>)
        (Field,   ttl,         velk::Parse_UInt8)
        (Field,   protocol,    velk::Parse_UInt8)
        (Field,   checksum,    velk::Parse_UInt16)
        (Field,   source,      velk::Parse_UInt32)
        (Field,   destination, velk::Parse_UInt32) )

    // A new header is all zero bytes: make it a valid one. The total length
    // counts the header alone until finalize() sets it.
    void init() const
    {
        defaultInit();
        version() = 4;
        ihl() = 5;
        length() = fixed_bytes;
        ttl() = 64;
    }
};

static_assert(Parse_IPv4::fixed_bytes == 20, "the IPv4 header without options");
static_assert(Parse_IPv4::protocol_offset == 10, "protocol is byte 9");
// [ip-parser]

// [ip-type]
struct IPv4Type
    : public velk::PacketTypeBase,
      public velk::PacketTypeMixin<IPv4Type>
{
    typedef velk::PacketTypeMixin<IPv4Type> mixin;
    typedef Parse_IPv4 parser;

    using mixin::init;
    using mixin::initSize;

    // Not the mixin's: the header length and the total length are fields.
    static optional_range nextPacketRange(velk::Packet p);
    static factory_t nextPacketType(velk::Packet p);
    static void finalize(velk::Packet p);
    static void dump(velk::ConcretePacket<IPv4Type> p, std::ostream & os);
};

typedef velk::ConcretePacket<IPv4Type> IPv4Packet;
// [ip-type]

// [ip-range]
// The payload lies after the header (with its options) and ends with the
// total length; bytes after that (link-layer padding) belong to no layer.
// A header that contradicts itself ends the chain instead of failing.
inline IPv4Type::optional_range IPv4Type::nextPacketRange(velk::Packet p)
{
    IPv4Packet ip = p.as<IPv4Packet>();
    velk::PacketData & data = ip.data();
    if (data.size() < initSize())
        return no_range();
    size_type const head = ip->ihl() * 4u;
    size_type const end = std::min<size_type>(ip->length(), data.size());
    if (head < initSize() || head > end)
        return no_range();
    return range(data.begin() + head, data.begin() + end);
}

// Protocol 17 is UDP. Any other payload follows as plain data
// (velk::DataPacket), since no factory is named for it.
inline IPv4Type::factory_t IPv4Type::nextPacketType(velk::Packet p)
{
    if (p.as<IPv4Packet>()->protocol() == 17)
        return UDPPacket::factory();
    return no_factory();
}
// [ip-range]

// [finalize]
// finalize() runs on the innermost layer first, so the lengths of the
// layers inside are final when a header counts them.
inline void UDPType::finalize(velk::Packet p)
{
    UDPPacket udp = p.as<UDPPacket>();
    udp->length() = std::uint16_t(udp.size());
    udp->checksum() = 0;  // 0: no checksum, which UDP over IPv4 allows
}

inline void IPv4Type::finalize(velk::Packet p)
{
    IPv4Packet ip = p.as<IPv4Packet>();
    velk::Packet next = ip.next();
    if (next && next.typeId() == velk::typeIdValue<UDPPacket>())
        ip->protocol() = 17;
    ip->length() = std::uint16_t(ip.size());
    ip->checksum() = 0;
    // RFC 1071: the one's complement of the one's complement sum of the
    // header's 16-bit words.
    std::uint32_t sum = 0;
    velk::PacketData::iterator i = ip.data().begin();
    velk::PacketData::iterator const end = i + ip->ihl() * 4u;
    for (; i < end; i += 2)
        sum += std::uint32_t(i[0]) << 8 | i[1];
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    ip->checksum() = std::uint16_t(~sum);
}
// [finalize]

// [dump]
// A dump writes its own layer only; the handle's dump() parses and dumps
// the layers after it. Parser values are numbers: 8-bit fields print as
// numbers too, never as characters; addresses print as the library's
// address type does.
inline void IPv4Type::dump(IPv4Packet p, std::ostream & os)
{
    os << "IPv4:\n"
       << "  version: " << p->version() << "\n"
       << "  header length: " << p->ihl() * 4u << "\n"
       << "  total length: " << p->length() << "\n"
       << "  dont_fragment: " << p->df() << "\n"
       << "  ttl: " << p->ttl() << "\n"
       << "  protocol: " << p->protocol() << "\n"
       << "  checksum: 0x" << std::hex << p->checksum() << std::dec << "\n"
       << "  source: " << velk::INetAddress::from(p->source()) << "\n"
       << "  destination: " << velk::INetAddress::from(p->destination()) << "\n";
}

inline void UDPType::dump(UDPPacket p, std::ostream & os)
{
    os << "UDP:\n"
       << "  source port: " << p->source() << "\n"
       << "  destination port: " << p->destination() << "\n"
       << "  length: " << p->length() << "\n";
}
// [dump]

} // namespace example

#endif
