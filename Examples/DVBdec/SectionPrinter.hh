#ifndef VELK_EXAMPLES_DVBDEC_SECTIONPRINTER_HH
#define VELK_EXAMPLES_DVBDEC_SECTIONPRINTER_HH

#include <ostream>

#include "Examples/DVBdec/HexDump.hh"
#include "Packets/MPEG_DVBBundle/DatagramSection.hh"

namespace velk::dvbdec {

/// What sectionsniffer prints for one received section: the datagram section
/// header, then the hex dump of the payload, or of the whole section when it
/// has none. A section too short for the header fields throws
/// TruncatedPacketException before anything is written.
template <class ForwardReadableRange>
void printSection(ForwardReadableRange const & bytes, std::ostream & os)
{
    DatagramSection section = DatagramSection::create(bytes);
    section.dump(os);
    PacketData & datagramData = section.last().data();
    hexdump(datagramData.begin(), datagramData.end(), os);
}

} // namespace velk::dvbdec

#endif
