// sectionsniffer: filters the MPE datagram sections (table id 0x3E) of PID
// 500 and prints, for each, its decoded header and a hex dump of the
// encapsulated datagram. Runs until SIGINT or SIGTERM (status 0) or a fatal
// error (one line on standard error, status 1). A section too short for its
// header, and sections lost to an overflow of the demultiplexer's buffer,
// are reported on standard error and the run goes on.

#include <cstring>
#include <iostream>
#include <string>

#include "Examples/DVBdec/SectionPrinter.hh"
#include "Examples/DVBdec/SnifferMain.hh"
#include "Scheduler/Scheduler.hh"
#include "Socket/DVBDemuxHandles.hh"
#include "Socket/FileHandle.hh"
#include "Utils/impl/membind.hh"

namespace {

class MySniffer
{
public:
    typedef velk::ProtocolClientSocketHandle<velk::DVBDemuxSectionProtocol> DVBDemuxSectionHandle;

    MySniffer()
    {
        dmx_sct_filter_params filter;
        std::memset(&filter, 0, sizeof(filter));
        filter.pid = 500;
        // Filter byte 0 is compared with the table id.
        filter.filter.filter[0] = 0x3E;
        filter.filter.mask[0] = 0xFF;
        filter.timeout = 0;
        filter.flags = DMX_CHECK_CRC | DMX_IMMEDIATE_START;
        handle.protocol().setSectionFilter(&filter);

        velk::Scheduler::instance().add(handle, velk::membind(&MySniffer::dumpSection, this),
                                        velk::Scheduler::EV_ALL);
    }

private:
    // Both arguments are ignored: the section is read through the member.
    void dumpSection(velk::FileHandle, [[maybe_unused]] velk::Scheduler::EventId event)
    {
        std::string data;
        if (dvbdec::readDevice(handle, data))
            dvbdec::showSection(data, std::cout);
    }

    DVBDemuxSectionHandle handle;
};

} // namespace

int main(int, char **)
{
    return dvbdec::runSniffer<MySniffer>();
}
