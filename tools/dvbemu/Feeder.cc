// SPDX-License-Identifier: BSD-2-Clause
#include "tools/dvbemu/Feeder.hh"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace velk::dvbemu {

namespace {

constexpr std::size_t chunk = 188 * 348;          // about 64 KiB per read
constexpr std::size_t packetsPerStep = 512;       // then FUSE requests get their turn

} // namespace

Feeder::Feeder(Demux & demux, int fd, std::uint64_t rate, unsigned waitFilters)
    : demux_(demux), fd_(fd), rate_(rate), waitFilters_(waitFilters)
{
    struct stat st;
    regular_ = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool Feeder::wantsInput() const
{
    return fd_ >= 0 && !eof_ && pos_ == data_.size() && started_ && !stopped_;
}

void Feeder::stop()
{
    stopped_ = true;
    wake_.reset();
}

bool Feeder::fill(bool readable)
{
    if (pos_ < data_.size())
        return true;
    if (eof_ || !readable)
        return false;
    data_.resize(chunk);
    pos_ = 0;
    ssize_t n;
    do
        n = ::read(fd_, data_.data(), data_.size());
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
        if (n < 0 && errno != EAGAIN)
            error_ = errno;
        if (n == 0 || error_)
            eof_ = true;
        data_.clear();
        return false;
    }
    data_.resize(std::size_t(n));
    return true;
}

void Feeder::step(std::uint64_t nowUs, bool readable)
{
    wake_.reset();
    if (finished() || stopped_)
        return;
    if (!started_) {
        if (demux_.starts() < waitFilters_)
            return;
        started_ = true;
        last_ = nowUs;
    }
    if (!demux_.frontendConnected() || (!rate_ && !demux_.inUse())) {
        last_ = nowUs;  // a disconnected frontend's time is not made up later
        return;
    }
    if (rate_) {
        credit_ += double(rate_) / 8e6 * double(nowUs - last_);
        // A late step (the emulator itself was held up) slips the stream
        // instead of bursting it: a burst made by our delay would overflow
        // readers that a real adapter, delivering on time, would serve.
        credit_ = std::min(credit_, double(rate_) / 8e6 * double(maxLateUs) + 188.0);
        last_ = nowUs;
    }
    for (std::size_t n = 0; n < packetsPerStep; ++n) {
        if (!rate_ && !demux_.ready())
            return;  // a reader's buffer will wake us
        if (rate_ && credit_ < 188.0)
            break;
        bool reads = pos_ == data_.size();
        if (!fill(readable || regular_))
            return;  // a pipe: poll says when there is more
        if (reads)
            readable = false;  // one read per readiness, so a pipe never blocks us
        std::size_t take = std::min<std::size_t>(188, data_.size() - pos_);
        demux_.feed(data_.data() + pos_, take);
        pos_ += take;
        fed_ += take;
        if (rate_)
            credit_ -= double(take);
    }
    if (finished())
        return;
    if (rate_ && credit_ < 188.0)
        wake_ = std::max(nowUs + std::uint64_t((188.0 - credit_) * 8e6 / double(rate_)) + 1,
                         nowUs + liveTickUs);
    else
        wake_ = nowUs;
}

} // namespace velk::dvbemu
