#ifndef VELK_EXAMPLES_DVBDEC_DVRSNIFFER_HH
#define VELK_EXAMPLES_DVBDEC_DVRSNIFFER_HH

// The sniffer of dvrsniffer, over its device handle types (the program's are
// velk::DVBDemuxPESHandle and velk::DVBDvrHandle): programs the PES filter of
// the options, registers the DVR handle for all events and, per read,
// counts, prints the length and records the packets.

#include <cstring>
#include <memory>
#include <optional>
#include <linux/dvb/dmx.h>

#include "Examples/DVBdec/Output.hh"
#include "Examples/DVBdec/SnifferMain.hh"
#include "Scheduler/Scheduler.hh"
#include "Socket/FileHandle.hh"
#include "Utils/impl/membind.hh"

namespace dvbdec {

template <class DVBDemuxPESHandle, class DVBDvrHandle>
class DvrSniffer
{
public:
    explicit DvrSniffer(Run & run)
        : run_(run), demuxHandle(run.options().adapter, run.options().demux),
          dvrHandle(run.options().adapter, run.options().demux)
    {
        Options const & o = run.options();
        if (!o.recording.empty())
            recording_.reset(new FileOutput(o.recording, run.stopFd()));

        dmx_pes_filter_params filter;
        std::memset(&filter, 0, sizeof(filter));
        filter.pid = __u16(o.pid);
        filter.input = DMX_IN_FRONTEND;
        filter.output = DMX_OUT_TS_TAP;
        filter.pes_type = DMX_PES_OTHER;
        filter.flags = DMX_IMMEDIATE_START;
        demuxHandle.protocol().setPESFilter(&filter);

        velk::Scheduler::instance().add(dvrHandle, velk::membind(&DvrSniffer::dumpSection, this),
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
        Stats & stats = run_.stats();
        std::optional<char *> end = readDevice(dvrHandle, buffer_, buffer_ + sizeof(buffer_), &stats);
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

    Run & run_;
    // The filter lives as long as this descriptor: kept open for the run.
    DVBDemuxPESHandle demuxHandle;
    DVBDvrHandle dvrHandle;
    std::unique_ptr<FileOutput> recording_;
    // Reused for every read: one transport-stream packet.
    char buffer_[188];
};

} // namespace dvbdec

#endif
