// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_EXAMPLES_DVBDEC_STREAMINPUT_HH
#define VELK_EXAMPLES_DVBDEC_STREAMINPUT_HH

// The input of a recorded transport stream (-r FILE, "-" for standard
// input): a file, a pipe, or a DVR device that another tool tuned. The
// library's software demultiplexer takes the adapter's place: the same
// filters on the same handle faces, read as DeviceInput reads the devices,
// so that a stream gives what the adapter would give for it. The stream is
// fed as the filters are read, so nothing is lost; at its end, once every
// filter has been read empty, the run stops as on a stop signal. Sync lost
// and found again, and a partial packet at the end, are reported on
// standard error; a stream with no packets in its first kilobytes is an
// InputError, one that cannot be opened or read an ObjectError.

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "Examples/DVBdec/DeviceInput.hh"
#include "Examples/DVBdec/Input.hh"
#include "Examples/DVBdec/Options.hh"
#include "Examples/DVBdec/Errors.hh"
#include "Scheduler/Scheduler.hh"
#include "Scheduler/SoftwareDemuxReader.hh"
#include "Socket/TSDemuxHandles.hh"

namespace dvbdec {

/// Opens the software demux's handles: Handle(demux).
struct SoftwareDemuxOpener
{
    velk::SoftwareDemux demux;

    std::string name;

    template <class Handle>
    Handle open() const { return Handle(demux); }

    std::string path(char const *) const { return name; }
};

class StreamInput : public Input
{
public:
    explicit StreamInput(Options const & o)
        : name_(o.input), devices_(SoftwareDemuxOpener{demux_, name_}, o.bufferSize, readsPerEvent)
    {
        // Not blocking: a FIFO without a writer yet must not hold up the
        // stop signals (the reader waits for it in the loop instead).
        int fd = name_ == "-" ? ::fcntl(0, F_DUPFD_CLOEXEC, 3)
                              : ::open(name_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            throw ObjectError(errno, name_);
        reader_.emplace(demux_, fd, [this] { ended(); },
                        [this](int err) { throw ObjectError(err, name_); });
        reader_->onFed([this] { check(); });
        demux_.demux().onResync([this](std::uint64_t skipped) {
            if (!demux_.demux().notTransportStream())
                note("lost sync, " + std::to_string(skipped) + " bytes skipped");
        });
    }

    void openSections(std::vector<SectionFilter> const & filters, InputConsumer & consumer) override
    {
        devices_.openSections(filters, consumer);
        reader_->start();
    }

    void openTsTaps(std::vector<unsigned> const & pids, InputConsumer & consumer) override
    {
        devices_.openTsTaps(pids, consumer);
        reader_->start();
    }

    void closeSection(SectionFilter const & filter) override { devices_.closeSection(filter); }

    bool atEnd() const override { return atEnd_; }

private:
    // The reads of one event, where one filter is read: a stream fed a block
    // at a time fills it with many sections at once, and one wait of the
    // loop per section cost more than the section's read.
    static constexpr unsigned readsPerEvent = 64;

    void note(std::string const & what)
    {
        reportNote(name_ + ": " + what);
    }

    void check()
    {
        if (demux_.demux().notTransportStream())
            throw InputError(name_, "not an MPEG transport stream");
    }

    void ended()
    {
        atEnd_ = true;
        check();
        if (std::uint64_t n = demux_.demux().stats().truncatedBytes)
            note("the stream ends inside a packet, " + std::to_string(n) + " bytes dropped");
        velk::Scheduler::instance().terminate();
    }

    std::string name_;
    velk::SoftwareDemux demux_;
    DeviceInput<velk::TSDemuxSectionHandle, velk::TSDemuxPESHandle, velk::TSDemuxDvrHandle,
                SoftwareDemuxOpener>
        devices_;
    std::optional<velk::SoftwareDemuxReader> reader_;
    bool atEnd_ = false;
};

} // namespace dvbdec

#endif
