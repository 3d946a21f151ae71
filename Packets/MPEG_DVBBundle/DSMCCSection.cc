// SPDX-License-Identifier: BSD-2-Clause
#include "Packets/MPEG_DVBBundle/DSMCCSection.hh"

#include <cstdint>
#include <ostream>

#include "Packets/MPEG_DVBBundle/HeaderDump.hh"

namespace velk {

Parse_UInt32 Parse_DSMCCSection::crc() const
{
    // Found from the end, so that no position before the data is ever formed.
    size_type const available = data().end() - i();
    if (available < Parse_UInt32::fixed_bytes)
        throw TruncatedPacketException();
    return parse<Parse_UInt32>(available - Parse_UInt32::fixed_bytes);
}

void detail::dumpSectionHead(HeaderDumpWriter & w, Parse_DSMCCSection const & p)
{
    w.hex()
        .field("  table_id: 0x", p.table_id())
        .field("  section_syntax_indicator: ", p.ssi())
        .field("  private_indicator: ", p.pi())
        .field("  reserved_1: ", p.reserved_1())
        .dec()
        .field("  section_length: ", p.sec_length())
        .hex();
}

void DSMCCSectionType::dump(packet p, std::ostream & os)
{
    // One parser serves for all fields, as nothing changes the bytes meanwhile.
    parser const f = *p.operator->();
    detail::HeaderDumpWriter w(os);
    w.text("DSMCC Section:\n");
    detail::dumpSectionHead(w, f);
    w.field("  table_id_extension: ", f.tabel_id_extension())
        .field("  reserved_2: ", f.reserved_2())
        .field("  version_number: ", f.version_num())
        .field("  current_next_indicator: ", f.curr_next_indicator())
        .field("  section_number: ", f.sec_num())
        .field("  last_section_number: ", f.last_sec_num())
        .dec()
        .field("  CRC: ", f.crc());
    w.flush();
}

} // namespace velk
