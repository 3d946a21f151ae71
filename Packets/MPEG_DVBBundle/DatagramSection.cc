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
    // Every value is read before anything is written, the CRC first and then
    // the fields from the last: short data throws with the stream untouched,
    // and with nothing stored in between the reads share one look at the
    // data's bounds.
    std::uint32_t const crc = f.crc();
    unsigned const mac1 = f.mac_addr_1(), mac2 = f.mac_addr_2(), mac3 = f.mac_addr_3(),
                   mac4 = f.mac_addr_4();
    unsigned const lastSection = f.last_sec_num(), section = f.sec_num();
    bool const currentNext = f.curr_next_indicator(), llcSnap = f.llc_snap_flag();
    unsigned const addrScrambling = f.addr_scrmbl_ctrl(), payloadScrambling = f.payload_scrmbl_ctrl(),
                   reserved2 = f.reserved_2();
    unsigned const mac5 = f.mac_addr_5(), mac6 = f.mac_addr_6();
    unsigned const length = f.sec_length(), reserved1 = f.reserved_1();
    bool const privateIndicator = f.pi(), syntaxIndicator = f.ssi();
    unsigned const tableId = f.table_id();

    using namespace detail::headerdump;
    char buf[640];  // the text is under 560 characters
    char * e = text(buf, "Datagram Section (MPE):\n  table_id: 0x");
    e = hexByte(e, tableId);
    e = text(e, "\n  section_syntax_indicator: ");
    e = flag(e, syntaxIndicator);
    e = text(e, "\n  private_indicator: ");
    e = flag(e, privateIndicator);
    e = text(e, "\n  reserved_1: ");
    e = hexByte(e, reserved1);
    e = text(e, "\n  section_length: ");
    e = dec(e, length);
    e = text(e, "\n  MAC_address_6: ");
    e = hexByte(e, mac6);
    e = text(e, "\n  MAC_address_5: ");
    e = hexByte(e, mac5);
    e = text(e, "\n  reserved_2: ");
    e = hexByte(e, reserved2);
    e = text(e, "\n  payload_scrambling_control: ");
    e = hexByte(e, payloadScrambling);
    e = text(e, "\n  address_scrambling_control: ");
    e = hexByte(e, addrScrambling);
    e = text(e, "\n  LLC_SNAP_flag: ");
    e = flag(e, llcSnap);
    e = text(e, "\n  current_next_indicator: ");
    e = flag(e, currentNext);
    e = text(e, "\n  section_number: ");
    e = hexByte(e, section);
    e = text(e, "\n  last_section_number: ");
    e = hexByte(e, lastSection);
    e = text(e, "\n  MAC_address_4: ");
    e = hexByte(e, mac4);
    e = text(e, "\n  MAC_address_3: ");
    e = hexByte(e, mac3);
    e = text(e, "\n  MAC_address_2: ");
    e = hexByte(e, mac2);
    e = text(e, "\n  MAC_address_1: ");
    e = hexByte(e, mac1);
    e = text(e, "\n  CRC: ");
    e = dec(e, crc);
    e = text(e, "\n");
    write(os, buf, e, false);
}

} // namespace velk
