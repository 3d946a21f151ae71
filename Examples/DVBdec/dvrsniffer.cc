// dvrsniffer: routes the transport-stream packets of PID 271 from the
// frontend to the DVR device and prints the length of every chunk read from
// it, one decimal number per line. Runs until SIGINT or SIGTERM (status 0)
// or a fatal error (one line on standard error, status 1).

#include <cstring>
#include <iostream>
#include <string>

#include "Examples/DVBdec/SnifferMain.hh"
#include "Scheduler/Scheduler.hh"
#include "Socket/DVBDemuxHandles.hh"
#include "Socket/FileHandle.hh"
#include "Utils/impl/membind.hh"

namespace {

class MySniffer
{
public:
    MySniffer()
    {
        dmx_pes_filter_params filter;
        std::memset(&filter, 0, sizeof(filter));
        filter.pid = 271;
        filter.input = DMX_IN_FRONTEND;
        filter.output = DMX_OUT_TS_TAP;
        filter.pes_type = DMX_PES_OTHER;
        filter.flags = DMX_IMMEDIATE_START;
        demuxHandle.protocol().setPESFilter(&filter);

        velk::Scheduler::instance().add(dvrHandle, velk::membind(&MySniffer::dumpSection, this),
                                        velk::Scheduler::EV_ALL);
    }

private:
    // Both arguments are ignored: the chunk is read through the member.
    void dumpSection(velk::FileHandle, [[maybe_unused]] velk::Scheduler::EventId event)
    {
        std::string data;
        if (dvbdec::readDevice(dvrHandle, data))
            std::cout << data.length() << "\n";
    }

    // The filter lives as long as this descriptor: kept open for the run.
    velk::DVBDemuxPESHandle demuxHandle;
    velk::DVBDvrHandle dvrHandle;
};

} // namespace

int main(int, char **)
{
    return dvbdec::runSniffer<MySniffer>();
}
