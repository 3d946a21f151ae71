// SPDX-License-Identifier: BSD-2-Clause
// What the DVB handles can do is fixed by their policy when the program is
// compiled. Without VELK_FORBIDDEN this file uses every operation the DVB
// policy and protocols offer and must compile; with VELK_FORBIDDEN=n it also
// makes call n, which they do not offer, and must not compile.

#include <string>
#include <vector>
#include <boost/range/iterator_range.hpp>

#include "Socket/DVBDemuxHandles.hh"

using namespace velk;

void offered(DVBDvrHandle & dvr, DVBDemuxSectionHandle & section, DVBDemuxPESHandle & pes)
{
    char buffer[188];
    std::string s = dvr.read();
    s = dvr.read(100);
    std::vector<char> v;
    dvr.read(v, 0);
    dvr.read(s, 10);
    char * end = dvr.read(buffer, buffer + sizeof(buffer));
    end = dvr.read(boost::make_iterator_range(buffer, end));
    (void) end;
    unsigned size = dvr.rcvbuf() + dvr.sndbuf();
    dvr.rcvbuf(size);
    dvr.sndbuf(size);
    s = dvr.dumpState();

    dmx_sct_filter_params sct = {};
    dmx_pes_filter_params pesFilter = {};
    section.protocol().setSectionFilter(&sct);
    pes.protocol().setPESFilter(&pesFilter);
    pes.protocol().setBufferSize(1 << 20);
    section.protocol().startFiltering();
    section.protocol().stopFiltering();
    size = section.protocol().available() + dvr.protocol().available();

#if VELK_FORBIDDEN == 1
    dvr.write(buffer, buffer + sizeof(buffer));
#elif VELK_FORBIDDEN == 2
    dvr.writeto(GenericSockAddr(), buffer, buffer + sizeof(buffer));
#elif VELK_FORBIDDEN == 3
    dvr.readfrom();
#elif VELK_FORBIDDEN == 4
    GenericSockAddr from;
    dvr.readfrom(buffer, buffer + sizeof(buffer), from);
#elif VELK_FORBIDDEN == 5
    section.connect(GenericSockAddr());
#elif VELK_FORBIDDEN == 6
    section.bind(GenericSockAddr());
#elif VELK_FORBIDDEN == 7
    section.peer();
#elif VELK_FORBIDDEN == 8
    section.local();
#elif VELK_FORBIDDEN == 9
    // A PES handle has no section filter.
    pes.protocol().setSectionFilter(&sct);
#elif VELK_FORBIDDEN == 10
    // A DVR handle has no filter at all.
    dvr.protocol().setPESFilter(&pesFilter);
#endif
}
