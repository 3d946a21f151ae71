// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_EXAMPLES_DVBDEC_DEVICEINPUT_HH
#define VELK_EXAMPLES_DVBDEC_DEVICEINPUT_HH

// The input of a DVB adapter's demultiplexer, over its handle types (the
// programs' are velk::DVBDemuxSectionHandle, velk::DVBDemuxPESHandle and
// velk::DVBDvrHandle; the tests' are stand-ins). Each section filter is a
// demux descriptor of its own; the transport-stream taps are PES filters
// that all feed the one DVR device. Every reading descriptor is registered
// for all events and read once per event, as the programs always did: a
// hang-up without data makes three empty reads. (An input over the
// software demultiplexer may ask for more reads per event: while its one
// descriptor is the only one read, up to that many, as long as each gives
// data and the run goes on; the records are the same, in the same order.)
// Every buffer gets the options' size. A failure names the device
// (ObjectError).

#include <cerrno>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <sys/time.h>
#include <vector>

#include "Examples/DVBdec/Errors.hh"
#include "Examples/DVBdec/Filters.hh"
#include "Examples/DVBdec/Input.hh"
#include "Examples/DVBdec/Options.hh"
#include "Scheduler/Scheduler.hh"
#include "Socket/FileHandle.hh"
#include "Utils/Exception.hh"

namespace dvbdec {

/// One read of a DVB device into [begin, end); returns the end of what was
/// read (begin when the device had nothing), or nothing when the device's
/// ring buffer had overflowed: the kernel reports an overflow once, as
/// EOVERFLOW, after it dropped what the reader was too slow to take, and the
/// next read goes on with the stream. Every other failure passes on.
template <class Handle>
std::optional<char *> readDevice(Handle & handle, char * begin, char * end)
{
    try {
        return handle.read(begin, end);
    }
    catch (velk::SystemException const & ex) {
        if (ex.err != EOVERFLOW)
            throw;
        return std::nullopt;
    }
}

/// Opens the handles of an adapter's devices, Handle(adapter, demux), and
/// names them by their paths.
struct AdapterOpener
{
    unsigned adapter;
    unsigned demux;

    template <class Handle>
    Handle open() const { return Handle(adapter, demux); }

    std::string path(char const * device) const
    {
        return "/dev/dvb/adapter" + std::to_string(adapter) + "/" + device + std::to_string(demux);
    }
};

template <class SectionHandle, class PESHandle, class DvrHandle, class Opener = AdapterOpener>
class DeviceInput : public Input
{
public:
    explicit DeviceInput(Options const & o) : DeviceInput(Opener{o.adapter, o.demux}, o.bufferSize) {}
    DeviceInput(Opener opener, unsigned long bufferSize, unsigned readsPerEvent = 1)
        : opener_(std::move(opener)), bufferSize_(bufferSize), readsPerEvent_(readsPerEvent),
          demuxPath_(opener_.path("demux")), dvrPath_(opener_.path("dvr"))
    {}

    void openSections(std::vector<SectionFilter> const & filters,
                      InputConsumer & consumer) override
    {
        for (SectionFilter const & f : filters) {
            naming(demuxPath_, ObjectError::Device, [&] {
                sections_.emplace_back(new Section{opener_.template open<SectionHandle>(), f.pid,
                                                   f.tableId});
            });
            Section & s = *sections_.back();
            dmx_sct_filter_params record = sectionFilterRecord(f);
            // The size only while the filter is stopped: before it starts.
            naming(demuxPath_, ObjectError::Device, [&] {
                s.handle.protocol().setBufferSize(bufferSize_);
                s.handle.protocol().setSectionFilter(&record);
            });
            velk::Scheduler::instance().add(
                s.handle,
                [this, &s, &consumer](velk::FileHandle const &, velk::Scheduler::EventId) {
                    readEvent(s.handle, s.pid, consumer, sectionBuffer_, sizeof(sectionBuffer_),
                              demuxPath_);
                },
                velk::Scheduler::EV_ALL);
        }
    }

    void closeSection(SectionFilter const & f) override
    {
        for (auto i = sections_.begin(); i != sections_.end(); ++i) {
            if ((*i)->pid == f.pid && (*i)->tableId == f.tableId) {
                velk::Scheduler::instance().remove((*i)->handle);
                sections_.erase(i);
                return;
            }
        }
    }

    void openTsTaps(std::vector<unsigned> const & pids, InputConsumer & consumer) override
    {
        // Both devices first, then the filters: the PES filters' packets
        // go to a DVR device already open.
        std::vector<PESHandle> taps;
        naming(demuxPath_, ObjectError::Device, [&] {
            for (std::size_t i = 0; i < pids.size(); ++i)
                taps.push_back(opener_.template open<PESHandle>());
        });
        naming(dvrPath_, ObjectError::Device, [&] {
            dvr_.emplace(opener_.template open<DvrHandle>());
            dvr_->protocol().setBufferSize(bufferSize_);
        });
        naming(demuxPath_, ObjectError::Device, [&] {
            for (std::size_t i = 0; i < pids.size(); ++i) {
                dmx_pes_filter_params record = tsTapRecord(pids[i]);
                taps[i].protocol().setPESFilter(&record);
            }
        });
        // The filters live as long as these descriptors: kept for the run.
        taps_.insert(taps_.end(), taps.begin(), taps.end());
        unsigned const pid = pids.empty() ? 0 : pids.front();
        velk::Scheduler::instance().add(
            *dvr_,
            [this, pid, &consumer](velk::FileHandle const &, velk::Scheduler::EventId) {
                readEvent(*dvr_, pid, consumer, tsBuffer_, sizeof(tsBuffer_), dvrPath_);
            },
            velk::Scheduler::EV_ALL);
    }

private:
    struct Section
    {
        SectionHandle handle;
        unsigned pid;
        unsigned tableId;
    };

    template <class Handle>
    void readEvent(Handle & handle, unsigned pid, InputConsumer & consumer, char * buffer,
                   std::size_t size, std::string const & path)
    {
        if (!readOnce(handle, pid, consumer, buffer, size, path, true))
            return;
        // With one descriptor read there is no other's record to come first;
        // a consumer may open another filter, or end the run, on any read.
        for (unsigned n = 1; n < readsPerEvent_ && sections_.size() + (dvr_ ? 1 : 0) == 1
                             && !velk::Scheduler::instance().terminated();
             ++n)
            if (!readOnce(handle, pid, consumer, buffer, size, path, false))
                break;
    }

    /// False when nothing was read; that is given to the consumer only when
    /// `empty` says so.
    template <class Handle>
    bool readOnce(Handle & handle, unsigned pid, InputConsumer & consumer, char * buffer,
                  std::size_t size, std::string const & path, bool empty)
    {
        std::optional<char *> end = naming(path, ObjectError::Device,
                                           [&] { return readDevice(handle, buffer, buffer + size); });
        if (end && *end == buffer && !empty)
            return false;
        timeval now;
        ::gettimeofday(&now, nullptr);
        if (!end) {
            velk::SystemException const overflow(EOVERFLOW);
            consumer.lost(pid, now, overflow);
            return true;
        }
        Read const r = {pid, now, reinterpret_cast<unsigned char const *>(buffer),
                        std::size_t(*end - buffer)};
        consumer.received(r);
        return *end != buffer;
    }

    Opener opener_;
    unsigned long bufferSize_;
    unsigned readsPerEvent_;
    std::string demuxPath_;
    std::string dvrPath_;
    std::vector<std::unique_ptr<Section>> sections_;
    std::vector<PESHandle> taps_;
    std::optional<DvrHandle> dvr_;
    // Reused for every read: the longest section, one transport-stream packet.
    char sectionBuffer_[4096];
    char tsBuffer_[188];
};

} // namespace dvbdec

#endif
