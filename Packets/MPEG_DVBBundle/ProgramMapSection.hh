// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_PACKETS_MPEG_DVBBUNDLE_PROGRAMMAPSECTION_HH
#define VELK_PACKETS_MPEG_DVBBUNDLE_PROGRAMMAPSECTION_HH

// The program map section (ISO/IEC 13818-1 2.4.4.8), table id 0x02: the
// elementary streams of one program, each with its type, PID and
// descriptors, after the program's own descriptors.

#include <iosfwd>

#include "Packets/MPEG_DVBBundle/Descriptor.hh"
#include "Packets/MPEG_DVBBundle/PSISection.hh"

namespace velk {

struct Parse_PMTStream : public PacketParserBase
{
    Parse_PMTStream(data_iterator i, state_type s) : PacketParserBase(i, s) {}

    VELK_PARSER_FIELDS(PacketParserBase,
        (Field,   stream_type,    Parse_UInt8)
        (Overlay, reserved_1,     Parse_UIntField<0, 3>)
        (Field,   elementary_pid, Parse_UIntField<3, 16>)
        (Overlay, reserved_2,     Parse_UIntField<0, 4>)
        (Field,   es_info_length, Parse_UIntField<4, 16>)
        (List,    descriptors,    es_info_length, Parse_List<Parse_Descriptor>) )

    void init() const
    {
        defaultInit();
        reserved_1() = 7;
        reserved_2() = 0xF;
    }
};

struct Parse_PMT : public Parse_DSMCCSection
{
    static constexpr std::uint8_t table_id_value = 0x02;

    Parse_PMT(data_iterator i, state_type s) : Parse_DSMCCSection(i, s) {}

    VELK_PARSER_FIELDS(Parse_DSMCCSection,
        (Overlay, reserved_3,          Parse_UIntField<0, 3>)
        (Field,   pcr_pid,             Parse_UIntField<3, 16>)
        (Overlay, reserved_4,          Parse_UIntField<0, 4>)
        (Field,   program_info_length, Parse_UIntField<4, 16>)
        // section_length covers the program's descriptors too.
        (List,    program_info,        (program_info_length, sec_length),
                  Parse_List<Parse_Descriptor>)
        (List,    streams,             sec_length,
                  Parse_List<Parse_PMTStream, ByteCount<4>>) )

    Parse_UInt16 program_number() const { return tabel_id_extension(); }
    /// Behind the stream loop, where section_length puts it.
    Parse_UInt32 crc() const { return parse<Parse_UInt32>(bytes()); }

    void init() const
    {
        Parse_DSMCCSection::init();
        defaultInit();
        reserved_3() = 7;
        reserved_4() = 0xF;
    }
};

/// A PMT section (see PSISectionTypeBase); a new one has no streams.
struct PMTSectionType : public PSISectionTypeBase<Parse_PMT>
{
    typedef ConcretePacket<PMTSectionType> packet;

    /// Throws TruncatedPacketException, writing nothing, when a field or a
    /// loop does not fit. Leaves the stream in decimal.
    static void dump(packet p, std::ostream & os);
};

typedef PMTSectionType::packet PMTSection;

} // namespace velk

#endif
