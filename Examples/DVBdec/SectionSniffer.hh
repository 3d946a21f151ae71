#ifndef VELK_EXAMPLES_DVBDEC_SECTIONSNIFFER_HH
#define VELK_EXAMPLES_DVBDEC_SECTIONSNIFFER_HH

// The sniffer of sectionsniffer, over its device handle type (the program's
// is velk::DVBDemuxSectionHandle): programs the section filter of the
// options, registers the handle for all events and, per read, counts,
// prints and writes the section to the pcap file.

#include <cstring>
#include <memory>
#include <optional>
#include <sys/time.h>
#include <linux/dvb/dmx.h>
#include <boost/range/iterator_range.hpp>

#include "Examples/DVBdec/PcapWriter.hh"
#include "Examples/DVBdec/SectionPrinter.hh"
#include "Examples/DVBdec/SnifferMain.hh"
#include "Packets/PacketData.hh"
#include "Scheduler/Scheduler.hh"
#include "Socket/FileHandle.hh"
#include "Utils/impl/membind.hh"

namespace dvbdec {

template <class DVBDemuxSectionHandle>
class SectionSniffer
{
public:
    explicit SectionSniffer(Run & run)
        : run_(run), handle(run.options().adapter, run.options().demux)
    {
        Options const & o = run.options();
        if (!o.pcap.empty())
            pcap_.reset(new PcapWriter(o.pcap, run.stopFd()));

        dmx_sct_filter_params filter;
        std::memset(&filter, 0, sizeof(filter));
        filter.pid = __u16(o.pid);
        // Filter byte 0 is compared with the table id.
        filter.filter.filter[0] = __u8(o.tableId);
        filter.filter.mask[0] = 0xFF;
        filter.timeout = 0;
        filter.flags = DMX_CHECK_CRC | DMX_IMMEDIATE_START;
        handle.protocol().setSectionFilter(&filter);

        velk::Scheduler::instance().add(handle, velk::membind(&SectionSniffer::dumpSection, this),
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
        Stats & stats = run_.stats();
        std::optional<char *> end = readDevice(handle, buffer_, buffer_ + sizeof(buffer_), &stats);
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
            if (!showSection(boost::make_iterator_range(buffer_, *end), *os))
                ++stats.tooShort;
        } else if (size < 12) {
            // Reported as when printing: the error lines do not depend on -q.
            reportError(velk::TruncatedPacketException());
            ++stats.tooShort;
        }
        run_.done();
    }

    Run & run_;
    DVBDemuxSectionHandle handle;
    std::unique_ptr<PcapWriter> pcap_;
    // Reused for every read: the longest section.
    char buffer_[4096];
};

} // namespace dvbdec

#endif
