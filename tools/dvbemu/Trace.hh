// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_TOOLS_DVBEMU_TRACE_HH
#define VELK_TOOLS_DVBEMU_TRACE_HH

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "Socket/FileHandle.hh"

namespace velk::dvbemu {

/// Where --debug's trace of the FUSE requests goes (libfuse's log): lines
/// are queued and written to `fd` only as far as a write cannot block, at
/// most PIPE_BUF bytes at a time while poll says the descriptor is
/// writable, the rest when the scheduler says so. A reader that never reads
/// thus never holds up the emulator, nor its stop signals; past `limit`
/// queued bytes, lines are dropped and counted. At the end finish() waits
/// for a reader that reads, but not past a stop signal.
class Trace
{
public:
    explicit Trace(int fd, std::size_t limit = 1 << 20);
    ~Trace();
    Trace(Trace const &) = delete;
    Trace & operator=(Trace const &) = delete;

    /// libfuse's log messages come here from now on.
    void install();
    void add(std::string const & text);
    /// Writes out the rest, waiting for the reader when `wait` until one of
    /// `stops` (blocked signals) comes; then what is left is dropped, and
    /// what was dropped is said if it can be.
    void finish(bool wait, std::initializer_list<int> stops);
    std::uint64_t dropped() const { return dropped_; }

private:
    void drain();
    void watch(bool on);

    int fd_;
    std::size_t limit_;
    bool pollable_;
    bool watching_ = false;
    std::string queue_;
    std::uint64_t dropped_ = 0;
    std::shared_ptr<bool> alive_;
    FileHandle watched_;  // registered while the descriptor is full
};

} // namespace velk::dvbemu

#endif
