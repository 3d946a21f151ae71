// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_SCHEDULER_SOFTWAREDEMUXREADER_HH
#define VELK_SCHEDULER_SOFTWAREDEMUXREADER_HH

#include <functional>
#include <memory>

#include "Socket/TSDemuxHandles.hh"

namespace velk {

/// Feeds a SoftwareDemux from a descriptor (a regular file, a pipe,
/// standard input, a character device) inside the Scheduler's loop, paced
/// by the readers: bytes go in a packet at a time (a run of them where
/// readyPieces() allows), and none while the demux is not ready() or a
/// PAT, CAT or PMT waits to be read (tablesPending()), so nothing is lost
/// and a filter opened on what a table says sees what follows it. A pipe
/// or device is registered with the scheduler and read when readable; a
/// regular file, which epoll cannot watch, is read in bounded chunks from a
/// timer of 0 ms, so that the loop serves the handles between chunks.
class SoftwareDemuxReader
{
public:
    /// Takes over `fd`. `ended` runs once the stream has ended and every
    /// filter has been read empty; `failed` runs with the errno of a failed
    /// read (the stream then counts as ended).
    SoftwareDemuxReader(SoftwareDemux const & demux, int fd, std::function<void()> ended,
                        std::function<void(int)> failed = {});
    ~SoftwareDemuxReader();
    SoftwareDemuxReader(SoftwareDemuxReader const &) = delete;
    SoftwareDemuxReader & operator=(SoftwareDemuxReader const &) = delete;

    /// Starts reading; again, does nothing.
    void start();
    /// Called after bytes of the stream went into the demux, from the loop
    /// (to judge what came, say); what it throws leaves the loop.
    void onFed(std::function<void()> cb);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace velk

#endif
