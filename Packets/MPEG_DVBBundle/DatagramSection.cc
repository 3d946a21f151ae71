#include "Packets/MPEG_DVBBundle/DatagramSection.hh"

#include <cstdint>
#include <ostream>

#include "Packets/MPEG_DVBBundle/HeaderDump.hh"

namespace velk {

void DatagramSectionType::dump(packet p, std::ostream & os)
{
    // Everything is read before anything is written: a section too short
    // for its header leaves the stream untouched. One parser serves for all
    // fields, as nothing changes the bytes meanwhile.
    parser const f = *p.operator->();
    std::uint32_t const crc = f.crc();
    unsigned const mac_addr_1 = f.mac_addr_1();
    unsigned const mac_addr_2 = f.mac_addr_2();
    unsigned const mac_addr_3 = f.mac_addr_3();
    unsigned const mac_addr_4 = f.mac_addr_4();
    unsigned const last_sec_num = f.last_sec_num();
    unsigned const sec_num = f.sec_num();
    bool const curr_next_indicator = f.curr_next_indicator();
    bool const llc_snap_flag = f.llc_snap_flag();
    unsigned const addr_scrmbl_ctrl = f.addr_scrmbl_ctrl();
    unsigned const payload_scrmbl_ctrl = f.payload_scrmbl_ctrl();
    unsigned const reserved_2 = f.reserved_2();
    unsigned const mac_addr_5 = f.mac_addr_5();
    unsigned const mac_addr_6 = f.mac_addr_6();
    detail::SectionHeadValues const head(f);

    detail::HeaderDumpWriter w(os);
    w.text("Datagram Section (MPE):\n");
    head.write(w);
    w.text("  MAC_address_6: ").number(mac_addr_6).text("\n")
        .text("  MAC_address_5: ").number(mac_addr_5).text("\n")
        .text("  reserved_2: ").number(reserved_2).text("\n")
        .text("  payload_scrambling_control: ").number(payload_scrmbl_ctrl).text("\n")
        .text("  address_scrambling_control: ").number(addr_scrmbl_ctrl).text("\n")
        .text("  LLC_SNAP_flag: ").flag(llc_snap_flag).text("\n")
        .text("  current_next_indicator: ").flag(curr_next_indicator).text("\n")
        .text("  section_number: ").number(sec_num).text("\n")
        .text("  last_section_number: ").number(last_sec_num).text("\n")
        .text("  MAC_address_4: ").number(mac_addr_4).text("\n")
        .text("  MAC_address_3: ").number(mac_addr_3).text("\n")
        .text("  MAC_address_2: ").number(mac_addr_2).text("\n")
        .text("  MAC_address_1: ").number(mac_addr_1).text("\n").dec()
        .text("  CRC: ").number(crc).text("\n");
    w.flush();
}

} // namespace velk
