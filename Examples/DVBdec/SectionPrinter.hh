// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_EXAMPLES_DVBDEC_SECTIONPRINTER_HH
#define VELK_EXAMPLES_DVBDEC_SECTIONPRINTER_HH

#include <ostream>
#include <string>
#include <boost/range/empty.hpp>

#include "Examples/DVBdec/HexDump.hh"
#include "Examples/DVBdec/SnifferMain.hh"
#include "Packets/MPEG_DVBBundle/DatagramSection.hh"

namespace dvbdec {

/// What sectionsniffer prints for one received section: the datagram section
/// header, then the hex dump of the payload, or of the whole section when it
/// has none. A section too short for the header fields throws
/// TruncatedPacketException before anything is written.
template <class ForwardReadableRange>
void printSection(ForwardReadableRange const & bytes, std::ostream & os)
{
    velk::DatagramSection section = velk::DatagramSection::create(bytes);
    section.dump(os);
    velk::PacketData & datagramData = section.last().data();
    hexdump(datagramData.begin(), datagramData.end(), os);
}

/// One read from the section filter, as the program handles it. No bytes is
/// no section (nothing was pending after all, as on a wake-up for a hang-up).
/// The bytes come from a broadcast, so a section too short for its header is
/// reported on standard error and skipped (false); none of it reaches `os`.
template <class ForwardReadableRange>
bool showSection(ForwardReadableRange const & data, std::ostream & os)
{
    if (boost::empty(data))
        return true;
    try {
        printSection(data, os);
    }
    catch (velk::TruncatedPacketException const & ex) {
        reportError(ex);
        return false;
    }
    return true;
}

} // namespace dvbdec

#endif
