// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_PACKETS_MPEG_DVBBUNDLE_DATAGRAMSECTION_HH
#define VELK_PACKETS_MPEG_DVBBUNDLE_DATAGRAMSECTION_HH

// The datagram section of multiprotocol encapsulation (ETSI EN 301 192):
// a DSM-CC section whose table_id_extension and version bits carry the
// first two MAC address bytes and the MPE control fields, with the other
// four MAC address bytes after the header and the datagram as payload.

#include <iosfwd>

#include "Packets/MPEG_DVBBundle/DSMCCSection.hh"

namespace velk {

struct Parse_DatagramSection : public Parse_DSMCCSection
{
    Parse_DatagramSection(data_iterator i, state_type s) : Parse_DSMCCSection(i, s) {}

    VELK_PARSER_FIELDS(Parse_DSMCCSection,
        (Field, mac_addr_4, Parse_UInt8 )
        (Field, mac_addr_3, Parse_UInt8 )
        (Field, mac_addr_2, Parse_UInt8 )
        (Field, mac_addr_1, Parse_UInt8 ) )

    // Laid over bytes of the base's list, which checks them, so they stay
    // out of this list: the two bytes of table_id_extension (which starts
    // where sec_length ends) and the bits of version_num.
    Parse_UInt8 mac_addr_6() const { return parse<Parse_UInt8>(sec_length_offset); }
    Parse_UInt8 mac_addr_5() const
    {
        return parse<Parse_UInt8>(sec_length_offset + Parse_UInt8::fixed_bytes);
    }
    Parse_UIntField<2,4> payload_scrmbl_ctrl() const
    {
        return parse<Parse_UIntField<2,4>>(version_num_offset);
    }
    Parse_UIntField<4,6> addr_scrmbl_ctrl() const
    {
        return parse<Parse_UIntField<4,6>>(version_num_offset);
    }
    Parse_Flag<6> llc_snap_flag() const { return parse<Parse_Flag<6>>(version_num_offset); }

    void init() { Parse_DSMCCSection::init(); defaultInit(); }
};

/// The payload, from offset 12 to the CRC, is the encapsulated datagram; it
/// follows in the chain as a data packet.
struct DatagramSectionType
    : public DSMCCSectionType,
      public PacketTypeMixin<DatagramSectionType>
{
    typedef PacketTypeMixin<DatagramSectionType> mixin;
    typedef ConcretePacket<DatagramSectionType> packet;
    typedef Parse_DatagramSection parser;

    using mixin::nextPacketRange;
    using mixin::init;

    static PacketData::size_type initHeadSize() { return parser::fixed_bytes; }
    static PacketData::size_type initSize() { return initHeadSize() + 4; }

    /// A section too short for its header throws without writing anything.
    /// Leaves the stream in decimal.
    static void dump(packet p, std::ostream & os);
};

typedef DatagramSectionType::packet DatagramSection;

} // namespace velk

#endif
