// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_TOOLS_DVBEMU_FEEDER_HH
#define VELK_TOOLS_DVBEMU_FEEDER_HH

#include <cstdint>
#include <optional>
#include <vector>

#include "tools/dvbemu/Demux.hh"

namespace velk::dvbemu {

/// Plays a recorded transport stream into the demux as its frontend.
/// Paced (rate 0): a packet goes in only when no running filter could lose
/// data by it, so the readers set the speed and nothing is lost. Live: the
/// stream arrives at `rate` bits per second whether or not anyone keeps up.
/// Either way nothing is fed before `waitFilters` filters have started, nor
/// while dvr0 has a writer (the demux then reads from memory). Paced, the
/// stream also waits while no demux0 or dvr0 file is open: nobody would
/// read what is played.
///
/// Live packets go in evenly: a step takes what the rate allows by then,
/// and the next step is due when one more packet is, but not sooner than
/// `liveTickUs`: a step between two on time takes one tick's worth, and a
/// late one no more than `maxLateUs` worth.
class Feeder
{
public:
    static constexpr std::uint64_t liveTickUs = 100;
    /// A step later than this slips the live stream by the rest.
    static constexpr std::uint64_t maxLateUs = 4 * liveTickUs;

    /// `fd` is the stream, -1 for none.
    Feeder(Demux & demux, int fd, std::uint64_t rate, unsigned waitFilters);

    /// Feeds what may be fed at `nowUs` (monotonic microseconds);
    /// `readable` says that a read of the stream will not block.
    void step(std::uint64_t nowUs, bool readable);
    /// When step() wants to run again without the stream turning readable;
    /// none while it waits for readers or filters.
    std::optional<std::uint64_t> wakeUs() const { return wake_; }
    /// Waits for the stream to become readable.
    bool wantsInput() const;
    /// Plays nothing more: the command is stopping.
    void stop();
    /// The whole stream has gone into the demux.
    bool finished() const { return fd_ < 0 || (eof_ && pos_ == data_.size()); }
    std::uint64_t bytesFed() const { return fed_; }
    /// Read errno of the stream, 0 when it ended normally.
    int error() const { return error_; }

private:
    bool fill(bool readable);

    Demux & demux_;
    int fd_;
    bool regular_ = false;
    std::uint64_t rate_;
    unsigned waitFilters_;
    bool started_ = false;
    bool stopped_ = false;
    bool eof_ = false;
    int error_ = 0;
    std::vector<std::uint8_t> data_;
    std::size_t pos_ = 0;
    std::uint64_t fed_ = 0;
    double credit_ = 0;       // bytes the live rate allows now
    std::uint64_t last_ = 0;  // time credit_ was last brought up to date
    std::optional<std::uint64_t> wake_;
};

} // namespace velk::dvbemu

#endif
