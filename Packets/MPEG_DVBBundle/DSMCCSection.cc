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

detail::SectionHeadValues::SectionHeadValues(Parse_DSMCCSection const & p)
    : sec_length(p.sec_length()),
      reserved_1(p.reserved_1()),
      pi(p.pi()),
      ssi(p.ssi()),
      table_id(p.table_id())
{}

void detail::SectionHeadValues::write(HeaderDumpWriter & w) const
{
    w.hex()
        .text("  table_id: 0x").number(table_id).text("\n")
        .text("  section_syntax_indicator: ").flag(ssi).text("\n")
        .text("  private_indicator: ").flag(pi).text("\n")
        .text("  reserved_1: ").number(reserved_1).text("\n").dec()
        .text("  section_length: ").number(sec_length).text("\n").hex();
}

void DSMCCSectionType::dump(packet p, std::ostream & os)
{
    // Everything is read before anything is written: a section too short
    // for its header leaves the stream untouched. One parser serves for all
    // fields, as nothing changes the bytes meanwhile.
    parser const f = *p.operator->();
    std::uint32_t const crc = f.crc();
    unsigned const last_sec_num = f.last_sec_num();
    unsigned const sec_num = f.sec_num();
    bool const curr_next_indicator = f.curr_next_indicator();
    unsigned const version_num = f.version_num();
    unsigned const reserved_2 = f.reserved_2();
    unsigned const tabel_id_extension = f.tabel_id_extension();
    detail::SectionHeadValues const head(f);

    detail::HeaderDumpWriter w(os);
    w.text("DSMCC Section:\n");
    head.write(w);
    w.text("  table_id_extension: ").number(tabel_id_extension).text("\n")
        .text("  reserved_2: ").number(reserved_2).text("\n")
        .text("  version_number: ").number(version_num).text("\n")
        .text("  current_next_indicator: ").flag(curr_next_indicator).text("\n")
        .text("  section_number: ").number(sec_num).text("\n")
        .text("  last_section_number: ").number(last_sec_num).text("\n").dec()
        .text("  CRC: ").number(crc).text("\n");
    w.flush();
}

} // namespace velk
