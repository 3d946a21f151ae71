// sectionsniffer: filters the MPE datagram sections (table id 0x3E) of PID
// 500 and prints, for each, its decoded header and a hex dump of the
// encapsulated datagram; the options choose another adapter, demux, PID or
// table id, and can write the datagrams to a pcap file. Runs until SIGINT,
// SIGTERM or SIGHUP, or the --count (status 0), or a fatal error (one line
// on standard error, status 1). A section too short for its header, and
// sections lost to an overflow of the demultiplexer's buffer, are reported
// on standard error and the run goes on.

#include <cstring>
#include <memory>
#include <sys/time.h>

#include "Examples/DVBdec/PcapWriter.hh"
#include "Examples/DVBdec/SectionPrinter.hh"
#include "Examples/DVBdec/SnifferMain.hh"
#include "Scheduler/Scheduler.hh"
#include "Socket/DVBDemuxHandles.hh"
#include "Socket/FileHandle.hh"
#include "Utils/impl/membind.hh"

namespace {

char const usage[] =
    "Usage: sectionsniffer [OPTION]...\n"
    "Print the MPE datagram sections that a DVB adapter receives: the decoded\n"
    "section header and a hex dump of the datagram of each.\n"
    "\n"
    "  -a, --adapter=N    use /dev/dvb/adapterN (default 0)\n"
    "  -d, --demux=N      use demuxN of the adapter (default 0)\n"
    "  -p, --pid=PID      the PID of the sections (default 500)\n"
    "  -t, --table-id=ID  their table id (default 0x3e)\n"
    "  -n, --count=N      stop after N sections\n"
    "  -w, --pcap=FILE    write the datagrams to FILE as pcap (- for standard\n"
    "                     output, which then carries nothing else)\n"
    "  -q, --quiet        print no sections\n"
    "  -s, --stats        print figures of the run on standard error at the end\n"
    "  -h, --help         show this help and exit\n"
    "  -V, --version      show the version and exit\n"
    "\n"
    "Numbers are decimal, or hexadecimal after 0x. The program runs until\n"
    "SIGINT, SIGTERM or SIGHUP. Exit status: 0 when stopped, 1 after an error,\n"
    "2 for a bad command line.\n"
    "\n"
    "Example: replay a capture on the emulated adapter into a pcap file:\n"
    "  dvbemu capture.ts -- sectionsniffer -q -w mpe.pcap && tshark -r mpe.pcap\n";

dvbdec::ProgramInfo const info = {"sectionsniffer", dvbdec::ProgramInfo::Sections, 500, usage};

class MySniffer
{
public:
    typedef velk::ProtocolClientSocketHandle<velk::DVBDemuxSectionProtocol> DVBDemuxSectionHandle;

    explicit MySniffer(dvbdec::Run & run)
        : run_(run), handle(run.options().adapter, run.options().demux)
    {
        dvbdec::Options const & o = run.options();
        if (!o.pcap.empty())
            pcap_.reset(new dvbdec::PcapWriter(o.pcap, run.stopFd()));

        dmx_sct_filter_params filter;
        std::memset(&filter, 0, sizeof(filter));
        filter.pid = __u16(o.pid);
        // Filter byte 0 is compared with the table id.
        filter.filter.filter[0] = __u8(o.tableId);
        filter.filter.mask[0] = 0xFF;
        filter.timeout = 0;
        filter.flags = DMX_CHECK_CRC | DMX_IMMEDIATE_START;
        handle.protocol().setSectionFilter(&filter);

        velk::Scheduler::instance().add(handle, velk::membind(&MySniffer::dumpSection, this),
                                        velk::Scheduler::EV_ALL);
    }

    /// The run has ended: what the pcap file holds is written out.
    void finish()
    {
        if (pcap_)
            pcap_->flush();
    }

private:
    // Both arguments are ignored: the section is read through the member.
    void dumpSection(velk::FileHandle, [[maybe_unused]] velk::Scheduler::EventId event)
    {
        dvbdec::Stats & stats = run_.stats();
        std::optional<char *> end = dvbdec::readDevice(handle, buffer_, buffer_ + sizeof(buffer_),
                                                       &stats);
        // Nothing pending after all (a wake-up for a hang-up), or lost.
        if (!end || *end == buffer_)
            return;
        std::size_t const size = std::size_t(*end - buffer_);
        ++stats.items;
        stats.bytes += size;
        if (pcap_) {
            timeval now;
            ::gettimeofday(&now, nullptr);
            pcap_->section(reinterpret_cast<unsigned char const *>(buffer_), size, now);
        }
        if (std::ostream * os = run_.text()) {
            if (!dvbdec::showSection(boost::make_iterator_range(buffer_, *end), *os))
                ++stats.tooShort;
        } else if (size < 12) {
            // Reported as when printing: the error lines do not depend on -q.
            dvbdec::reportError(velk::TruncatedPacketException());
            ++stats.tooShort;
        }
        run_.done();
    }

    dvbdec::Run & run_;
    DVBDemuxSectionHandle handle;
    std::unique_ptr<dvbdec::PcapWriter> pcap_;
    // Reused for every read: the longest section.
    char buffer_[4096];
};

} // namespace

int main(int argc, char ** argv)
{
    return dvbdec::runSniffer<MySniffer>(argc, argv, info);
}
