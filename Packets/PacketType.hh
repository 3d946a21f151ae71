// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_PACKETS_PACKETTYPE_HH
#define VELK_PACKETS_PACKETTYPE_HH

// A packet type is a class that is never instantiated and describes one
// protocol layer to the packet core through static members. The typed
// interpreter calls them by name, so a type states only what differs from
// the defaults of PacketTypeBase:
//
//     struct FooType
//         : public velk::PacketTypeBase,
//           public velk::PacketTypeMixin<FooType>
//     {
//         typedef velk::PacketTypeMixin<FooType> mixin;
//         typedef Parse_Foo parser;                     // the header parser
//
//         using mixin::nextPacketRange;                 // header, payload, trailer
//         using mixin::init;                            // parser().init()
//         using mixin::initSize;                        // parser::fixed_bytes
//
//         static factory_t nextPacketType(velk::Packet p);  // optional
//         static void dump(velk::ConcretePacket<FooType> p, std::ostream & os);
//     };
//
// A type with a trailer declares initHeadSize() (the header) and initSize()
// (header plus trailer) itself instead of taking the mixin's initSize().

#include <iosfwd>
#include <boost/optional.hpp>
#include <boost/range/iterator_range.hpp>
#include "Packets/Packet.hh"
#include "Packets/PacketParser.hh"

namespace velk {

/// The defaults of the packet type protocol.
struct PacketTypeBase
{
    typedef Packet packet;
    typedef PacketData::iterator iterator;
    typedef PacketData::size_type size_type;
    typedef boost::iterator_range<iterator> range;
    typedef boost::optional<range> optional_range;
    typedef PacketInterpreterBase::factory_t factory_t;

    static optional_range no_range();
    static factory_t no_factory();

    /// The minimum and default size of a new packet.
    static size_type initSize();
    /// size_type(-1): no separate header size, no trailer.
    static size_type initHeadSize();
    static void init(Packet p);
    /// No range: no next layer can exist.
    static optional_range nextPacketRange(Packet p);
    /// Null: the next layer is read as plain data.
    static factory_t nextPacketType(Packet p);
    static void finalize(Packet p);
    static void dump(Packet p, std::ostream & os);
};

template <class Self, class Registry = void> class PacketTypeMixin;

/// The layout of a fixed header (Self::initHeadSize(), or Self::initSize()
/// without a trailer), then the payload, then a fixed trailer, for types
/// whose header is described by their parser. With `void` as registry it
/// names no type for the next layer.
template <class Self>
class PacketTypeMixin<Self, void>
{
public:
    // No member types: they would be ambiguous beside PacketTypeBase's.

    /// No range for data shorter than Self::initSize(); an empty one for
    /// exactly that size.
    static PacketTypeBase::optional_range nextPacketRange(Packet p);
    static void init(Packet p);
    static PacketTypeBase::size_type initSize();
};

/// The type of a layer of plain bytes: every default, no header. Payloads
/// whose type nobody names are read as this.
struct DataPacketType : public PacketTypeBase
{
    typedef VoidPacketParser parser;
};

typedef ConcretePacket<DataPacketType> DataPacket;

} // namespace velk

#include "Packets/PacketType.cti"

#endif
