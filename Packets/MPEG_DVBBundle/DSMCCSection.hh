// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_PACKETS_MPEG_DVBBUNDLE_DSMCCSECTION_HH
#define VELK_PACKETS_MPEG_DVBBUNDLE_DSMCCSECTION_HH

// The DSM-CC section: the long form of the MPEG-2 private section
// (ISO/IEC 13818-1) as ISO/IEC 13818-6 uses it, an 8-byte header, the
// payload and a CRC_32 in the last four bytes.

#include <iosfwd>

#include "Packets/Packet.hh"
#include "Packets/PacketParser.hh"
#include "Packets/PacketType.hh"
#include "Packets/ParseInt.hh"

namespace velk {

struct Parse_DSMCCSection : public PacketParserBase
{
    Parse_DSMCCSection(data_iterator i, state_type s) : PacketParserBase(i, s) {}

    VELK_PARSER_FIELDS(PacketParserBase,
        (Field,   table_id,            Parse_UInt8            )
        (Overlay, ssi,                 Parse_Flag<0>          )
        (Overlay, pi,                  Parse_Flag<1>          )
        (Overlay, reserved_1,          Parse_UIntField<2,4>   )
        (Field,   sec_length,          Parse_UIntField<4,16>  )
        // "tabel": the accessor's name is part of the interface, spelled so.
        (Field,   tabel_id_extension,  Parse_UInt16           )
        (Overlay, reserved_2,          Parse_UIntField<0,2>   )
        (Overlay, version_num,         Parse_UIntField<2,7>   )
        (Field,   curr_next_indicator, Parse_Flag<7>          )
        (Field,   sec_num,             Parse_UInt8            )
        (Field,   last_sec_num,        Parse_UInt8            ) )

    /// The last four bytes of the data; section_length is not consulted.
    /// Throws TruncatedPacketException when there are fewer than four.
    Parse_UInt32 crc() const;

    void init() const { defaultInit(); }
};

/// A section packet: the 8-byte header, the payload as the next layer (a
/// data packet) and the CRC as a 4-byte trailer. Neither section_length nor
/// the CRC is checked or recomputed.
struct DSMCCSectionType
    : public PacketTypeBase,
      public PacketTypeMixin<DSMCCSectionType>
{
    typedef PacketTypeMixin<DSMCCSectionType> mixin;
    typedef ConcretePacket<DSMCCSectionType> packet;
    typedef Parse_DSMCCSection parser;

    using mixin::nextPacketRange;
    using mixin::init;

    static PacketData::size_type initHeadSize() { return parser::fixed_bytes; }
    static PacketData::size_type initSize() { return initHeadSize() + 4; }

    /// A section too short for its header throws without writing anything.
    /// Leaves the stream in decimal.
    static void dump(packet p, std::ostream & os);
};

namespace detail {

    class HeaderDumpWriter;

    /// The lines both section dumps open with, table_id to section_length;
    /// the writer is in hexadecimal afterwards.
    void dumpSectionHead(HeaderDumpWriter & w, Parse_DSMCCSection const & p);

} // namespace detail

} // namespace velk

#endif
