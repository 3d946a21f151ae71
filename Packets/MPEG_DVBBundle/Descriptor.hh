// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_PACKETS_MPEG_DVBBUNDLE_DESCRIPTOR_HH
#define VELK_PACKETS_MPEG_DVBBUNDLE_DESCRIPTOR_HH

// Descriptors of MPEG-2 and DVB tables (ISO/IEC 13818-1 2.6, ETSI EN 300 468
// 6.1): a tag, a length and as many bytes of body. The generic parser reads
// any of them; the decoded ones lay their fields over the same bytes.

#include "Packets/PacketParser.hh"
#include "Packets/ParseInt.hh"
#include "Packets/ParseList.hh"

namespace velk {

struct Parse_Descriptor : public PacketParserBase
{
    Parse_Descriptor(data_iterator i, state_type s) : PacketParserBase(i, s) {}

    VELK_PARSER_FIELDS(PacketParserBase,
        (Field, descriptor_tag,    Parse_UInt8)
        (Field, descriptor_length, Parse_UInt8)
        (List,  body,              descriptor_length, Parse_List<Parse_UInt8>) )
};

/// A descriptor loop of a PSI table under its 12-bit length, as the List
/// entry `Parse_List<Parse_Descriptor>` makes it.
typedef Parse_List<Parse_Descriptor, ByteCount<>, Parse_UIntField<4, 16>> Parse_DescriptorLoop;
/// The same, with section_length kept in step (a table's first loop).
typedef Parse_List<Parse_Descriptor, ByteCount<>, Parse_UIntField<4, 16>, Parse_UIntField<4, 16>>
    Parse_OuterDescriptorLoop;

/// Tag 0x52 (EN 300 468 6.2.39): names the component of a stream.
struct Parse_StreamIdentifierDescriptor : public PacketParserBase
{
    static constexpr std::uint8_t tag = 0x52;

    Parse_StreamIdentifierDescriptor(data_iterator i, state_type s) : PacketParserBase(i, s) {}

    VELK_PARSER_FIELDS(PacketParserBase,
        (Field, descriptor_tag,    Parse_UInt8)
        (Field, descriptor_length, Parse_UInt8)
        (Field, component_tag,     Parse_UInt8) )
};

/// Tag 0x66 (EN 300 468 6.2.12): the data broadcast a stream carries, 0x0005
/// for multiprotocol encapsulation, and selector bytes of its own.
struct Parse_DataBroadcastIdDescriptor : public PacketParserBase
{
    static constexpr std::uint8_t tag = 0x66;
    static constexpr std::uint16_t mpe = 0x0005;

    Parse_DataBroadcastIdDescriptor(data_iterator i, state_type s) : PacketParserBase(i, s) {}

    VELK_PARSER_FIELDS(PacketParserBase,
        (Field, descriptor_tag,    Parse_UInt8)
        (Field, descriptor_length, Parse_UInt8)
        (Field, data_broadcast_id, Parse_UInt16)
        (List,  id_selector_bytes, descriptor_length, Parse_List<Parse_UInt8>) )
};

/// The decoded form of `d` when its tag is the type's and its length holds
/// the type's fixed fields; else none, and `d` stays a generic descriptor.
template <class Decoded>
bool decodes(Parse_Descriptor const & d)
{
    return d.descriptor_tag() == Decoded::tag
        && d.descriptor_length() + 2u >= Decoded::fixed_bytes;
}

template <class Decoded>
Decoded decoded(Parse_Descriptor const & d)
{
    return Decoded(d.i(), d.state());
}

namespace detail {

    class TableDumpWriter;

    /// Every descriptor of a loop, one line per field, at `indent` spaces
    /// (2 or 4); the two decoded ones with their fields, others with their
    /// body as hexadecimal bytes.
    void dumpDescriptors(TableDumpWriter & w, Parse_DescriptorLoop const & loop, unsigned indent);
    void dumpDescriptors(TableDumpWriter & w, Parse_OuterDescriptorLoop const & loop,
                         unsigned indent);

} // namespace detail

} // namespace velk

#endif
