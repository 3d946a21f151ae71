// SPDX-License-Identifier: BSD-2-Clause
// The road of one section through sectionsniffer, without a device: the
// bytes of one read become a packet, its dump completes the chain, and the
// payload layer is hex-dumped. Then what the handles own, and the same
// payload read as IPv4 and UDP with the packet types of ip_udp.hh. Run by
// the tests; its output is compared with section_road.expected.

#include <iostream>
#include <iterator>
#include <string>

#include "Examples/DVBdec/HexDump.hh"
#include "Packets/MPEG_DVBBundle/DatagramSection.hh"
#include "ip_udp.hh"

namespace {

// A datagram section as one read of the demultiplexer returns it: the
// 12-byte MPE header (for the multicast MAC address 01:00:5e:01:02:03),
// a 38-byte IPv4/UDP datagram, and the CRC-32.
unsigned char const sectionBytes[] = {
    0x3e, 0xb0, 0x33, 0x03, 0x02, 0xc1, 0x00, 0x00, 0x01, 0x5e, 0x00, 0x01,
    0x45, 0x00, 0x00, 0x26, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11, 0x88, 0x19,
    0xc0, 0xa8, 0x01, 0x01, 0xef, 0x01, 0x02, 0x03, 0x13, 0x88, 0x13, 0x88,
    0x00, 0x12, 0x00, 0x00, 0x68, 0x65, 0x6c, 0x6c, 0x6f, 0x2c, 0x20, 0x44,
    0x56, 0x42, 0x54, 0x0c, 0x45, 0xda,
};

} // namespace

int main()
{
// [road]
    // What handle.read() returned: one whole section.
    std::string const data(std::begin(sectionBytes), std::end(sectionBytes));

    // One storage holding a copy of the bytes, one interpreter over all of
    // them: nothing after the header is parsed yet.
    velk::DatagramSection section = velk::DatagramSection::create(data);

    // dump() first completes the chain: the datagram section reports its
    // payload (offset 12 to 4 bytes before the end) and names no type for
    // it, so it becomes a data packet. Then each layer dumps itself: the
    // section header lines; the data packet writes nothing.
    section.dump(std::cout);

    // The last layer is the payload; the sniffer hex-dumps its bytes.
    velk::PacketData & payload = section.last().data();
    dvbdec::hexdump(payload.begin(), payload.end(), std::cout);
// [road]

// [ownership]
    // Handles are counted pointers to one layer each, and any of them keeps
    // the whole packet: with the section's handle gone, the payload's
    // handle still reaches the header before it.
    velk::Packet datagram = section.last();
    section = velk::DatagramSection();
    std::cout << "payload " << datagram.size() << " bytes, in a section of "
              << datagram.prev().size() << " bytes\n";

    // Parsing the payload as another type replaces the layers after the
    // section. A handle to a replaced layer then tests false: it still
    // holds its interpreter, but no longer its packet.
    velk::DatagramSection again = datagram.prev().as<velk::DatagramSection>();
    example::IPv4Packet ip = again.parseNextAs<example::IPv4Packet>();
    std::cout << "old payload handle " << (datagram ? "valid" : "invalid") << "\n";
    again.dump(std::cout);
// [ownership]
    return ip.next() ? 0 : 1;
}
