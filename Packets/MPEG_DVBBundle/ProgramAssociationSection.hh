// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_PACKETS_MPEG_DVBBUNDLE_PROGRAMASSOCIATIONSECTION_HH
#define VELK_PACKETS_MPEG_DVBBUNDLE_PROGRAMASSOCIATIONSECTION_HH

// The program association section (ISO/IEC 13818-1 2.4.4.3), table id
// 0x00 on PID 0: for each program the PID of its program map section;
// program 0 names the network PID instead.

#include <iosfwd>

#include "Packets/MPEG_DVBBundle/PSISection.hh"
#include "Packets/ParseList.hh"

namespace velk {

struct Parse_PATProgram : public PacketParserBase
{
    Parse_PATProgram(data_iterator i, state_type s) : PacketParserBase(i, s) {}

    VELK_PARSER_FIELDS(PacketParserBase,
        (Field,   program_number, Parse_UInt16)
        (Overlay, reserved,       Parse_UIntField<0, 3>)
        (Field,   pid,            Parse_UIntField<3, 16>) )

    /// program_number 0: `pid` is the network PID, else the program map PID.
    bool network() const { return program_number() == 0; }

    void init() const
    {
        defaultInit();
        reserved() = 7;
    }
};

/// The section header of Parse_DSMCCSection, then the program loop up to
/// the CRC_32; section_length gives both.
struct Parse_PAT : public Parse_DSMCCSection
{
    static constexpr std::uint8_t table_id_value = 0x00;

    Parse_PAT(data_iterator i, state_type s) : Parse_DSMCCSection(i, s) {}

    VELK_PARSER_FIELDS(Parse_DSMCCSection,
        (List, programs, sec_length, Parse_List<Parse_PATProgram, ByteCount<4>>) )

    Parse_UInt16 transport_stream_id() const { return tabel_id_extension(); }
    /// Behind the program loop, where section_length puts it.
    Parse_UInt32 crc() const { return parse<Parse_UInt32>(bytes()); }

    void init() const
    {
        Parse_DSMCCSection::init();
        defaultInit();
    }
};

/// A PAT section (see PSISectionTypeBase); a new one has no programs.
struct PATSectionType : public PSISectionTypeBase<Parse_PAT>
{
    typedef ConcretePacket<PATSectionType> packet;

    /// Throws TruncatedPacketException, writing nothing, when a field or a
    /// loop does not fit. Leaves the stream in decimal.
    static void dump(packet p, std::ostream & os);
};

typedef PATSectionType::packet PATSection;

} // namespace velk

#endif
