// dvrsniffer: routes the transport-stream packets of PID 271 from the
// frontend to the DVR device and prints the length of every chunk read from
// it, one decimal number per line; the options choose another adapter,
// demux or PID, and can record the packets to a file. Runs until SIGINT,
// SIGTERM or SIGHUP, or the --count (status 0), or a fatal error (one line
// on standard error, status 1).

#include <cstring>
#include <memory>
#include <optional>

#include "Examples/DVBdec/Output.hh"
#include "Examples/DVBdec/SnifferMain.hh"
#include "Scheduler/Scheduler.hh"
#include "Socket/DVBDemuxHandles.hh"
#include "Socket/FileHandle.hh"
#include "Utils/Exception.hh"
#include "Utils/impl/membind.hh"

namespace {

char const usage[] =
    "Usage: dvrsniffer [OPTION]...\n"
    "Route the transport-stream packets of one PID to the DVR device of a DVB\n"
    "adapter and print the length of every chunk read from it.\n"
    "\n"
    "  -a, --adapter=N    use /dev/dvb/adapterN (default 0)\n"
    "  -d, --demux=N      use demuxN and dvrN of the adapter (default 0)\n"
    "  -p, --pid=PID      the PID of the packets (default 271)\n"
    "  -n, --count=N      stop after N reads\n"
    "  -o, --output=FILE  record the packets read to FILE, a transport stream\n"
    "                     (- for standard output, which then carries nothing else)\n"
    "  -q, --quiet        print no lengths\n"
    "  -s, --stats        print figures of the run on standard error at the end\n"
    "  -h, --help         show this help and exit\n"
    "  -V, --version      show the version and exit\n"
    "\n"
    "Numbers are decimal, or hexadecimal after 0x. The program runs until\n"
    "SIGINT, SIGTERM or SIGHUP. Exit status: 0 when stopped, 1 after an error,\n"
    "2 for a bad command line.\n"
    "\n"
    "Example: record PID 271 on the emulated adapter and replay the recording:\n"
    "  dvbemu capture.ts -- dvrsniffer -q -o pid271.ts && dvbemu pid271.ts -- dvrsniffer\n";

dvbdec::ProgramInfo const info = {"dvrsniffer", dvbdec::ProgramInfo::Dvr, 271, usage};

class MySniffer
{
public:
    explicit MySniffer(dvbdec::Run & run)
        : run_(run), demuxHandle(run.options().adapter, run.options().demux),
          dvrHandle(run.options().adapter, run.options().demux)
    {
        dvbdec::Options const & o = run.options();
        if (!o.recording.empty())
            recording_.reset(new dvbdec::FileOutput(o.recording, run.stopFd()));

        dmx_pes_filter_params filter;
        std::memset(&filter, 0, sizeof(filter));
        filter.pid = __u16(o.pid);
        filter.input = DMX_IN_FRONTEND;
        filter.output = DMX_OUT_TS_TAP;
        filter.pes_type = DMX_PES_OTHER;
        filter.flags = DMX_IMMEDIATE_START;
        demuxHandle.protocol().setPESFilter(&filter);

        velk::Scheduler::instance().add(dvrHandle, velk::membind(&MySniffer::dumpSection, this),
                                        velk::Scheduler::EV_ALL);
    }

    /// The run has ended: the recording is written out.
    void finish()
    {
        if (recording_)
            recording_->flush();
    }

private:
    // Both arguments are ignored: the chunk is read through the member.
    void dumpSection(velk::FileHandle, [[maybe_unused]] velk::Scheduler::EventId event)
    {
        dvbdec::Stats & stats = run_.stats();
        std::optional<char *> end = dvbdec::readDevice(dvrHandle, buffer_, buffer_ + sizeof(buffer_),
                                                       &stats);
        if (!end)
            return;
        std::size_t const size = std::size_t(*end - buffer_);
        ++stats.items;
        stats.bytes += size;
        if (recording_)
            recording_->write(buffer_, size);
        if (std::ostream * os = run_.text())
            *os << size << "\n";
        run_.done();
    }

    dvbdec::Run & run_;
    // The filter lives as long as this descriptor: kept open for the run.
    velk::DVBDemuxPESHandle demuxHandle;
    velk::DVBDvrHandle dvrHandle;
    std::unique_ptr<dvbdec::FileOutput> recording_;
    // Reused for every read: one transport-stream packet.
    char buffer_[188];
};

} // namespace

int main(int argc, char ** argv)
{
    return dvbdec::runSniffer<MySniffer>(argc, argv, info);
}
