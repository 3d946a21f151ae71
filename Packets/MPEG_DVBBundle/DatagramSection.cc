// SPDX-License-Identifier: BSD-2-Clause
#include "Packets/MPEG_DVBBundle/DatagramSection.hh"

#include <cstdint>
#include <ostream>

#include "Packets/MPEG_DVBBundle/HeaderDump.hh"

namespace velk {

void DatagramSectionType::dump(packet p, std::ostream & os)
{
    // One parser serves for all fields, as nothing changes the bytes meanwhile.
    parser const f = *p.operator->();
    detail::HeaderDumpWriter w(os);
    w.text("Datagram Section (MPE):\n");
    detail::dumpSectionHead(w, f);
    w.field("  MAC_address_6: ", f.mac_addr_6())
        .field("  MAC_address_5: ", f.mac_addr_5())
        .field("  reserved_2: ", f.reserved_2())
        .field("  payload_scrambling_control: ", f.payload_scrmbl_ctrl())
        .field("  address_scrambling_control: ", f.addr_scrmbl_ctrl())
        .field("  LLC_SNAP_flag: ", f.llc_snap_flag())
        .field("  current_next_indicator: ", f.curr_next_indicator())
        .field("  section_number: ", f.sec_num())
        .field("  last_section_number: ", f.last_sec_num())
        .field("  MAC_address_4: ", f.mac_addr_4())
        .field("  MAC_address_3: ", f.mac_addr_3())
        .field("  MAC_address_2: ", f.mac_addr_2())
        .field("  MAC_address_1: ", f.mac_addr_1())
        .dec()
        .field("  CRC: ", f.crc());
    w.flush();
}

} // namespace velk
