// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_EXAMPLES_DVBDEC_OUTPUT_HH
#define VELK_EXAMPLES_DVBDEC_OUTPUT_HH

// The programs' output: a large buffer over a descriptor, written with one
// system call when full, so that a section costs a fraction of a write (a
// 1360-byte section prints some 7 KB: 128 KiB make it 0.05 writes).
//
// - A terminal gets each section as it arrives: endSection() flushes there.
// - A write that fails ends the output: the error is kept (error()), what is
//   buffered and what follows is dropped, and the program reports it.
// - A full non-blocking output (EAGAIN) is waited for, not lost. A pipe,
//   FIFO or terminal is written through a non-blocking descriptor of its
//   own, so that while it is full the wait also watches `stopFd`: a stop
//   signal ends the wait even when no reader drains the pipe. The output is
//   then abandoned (abandoned()): the program is stopping anyway.
// - Once a stop signal has ended the run (afterStop()), the signal is taken
//   and the wait for room cannot end on it: the final write-out then waits
//   for a reader that makes no room for at most `lingerMs`, and abandons
//   the rest. A reader that reads, however slowly, loses nothing; a further
//   stop signal ends the wait at once.

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <streambuf>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Utils/Exception.hh"

namespace dvbdec {

/// Thrown when a stop signal comes while an output waits to be opened (a
/// FIFO without a reader): the run ends as stopped, before it started.
struct StoppedWhileOpening
{};

class Output final : public std::streambuf
{
public:
    static constexpr std::size_t defaultSize = 128 * 1024;
    /// How long the final write-out after a stop waits without progress.
    static constexpr int lingerMs = 1000;

    /// The run has been stopped by a signal: from now on every wait for
    /// room lingers at most lingerMs without progress.
    static void afterStop() { lingering() = true; }

    /// Over descriptor `fd`, which stays the caller's; `stopFd` (or -1) is
    /// watched while waiting for room.
    explicit Output(int fd, int stopFd = -1, std::size_t size = defaultSize)
        : fd_(fd), ownFd_(-1), stopFd_(stopFd), socket_(false), terminal_(::isatty(fd) == 1),
          err_(0), abandoned_(false), buf_(size)
    {
        setp(buf_.data(), buf_.data() + buf_.size());
        struct stat st;
        if (::fstat(fd, &st) != 0)
            return;  // a write will say what is wrong
        socket_ = S_ISSOCK(st.st_mode);
        int const flags = ::fcntl(fd, F_GETFL);
        if ((S_ISFIFO(st.st_mode) || terminal_) && flags >= 0 && !(flags & O_NONBLOCK)) {
            // A descriptor of our own, so that the caller's (shared with the
            // shell, say) keeps its blocking mode.
            std::string const path = "/proc/self/fd/" + std::to_string(fd);
            ownFd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (ownFd_ >= 0)
                fd_ = ownFd_;
        }
    }

    ~Output() override
    {
        if (ownFd_ >= 0)
            ::close(ownFd_);
    }

    Output(Output const &) = delete;
    Output & operator=(Output const &) = delete;

    void stopFd(int fd) { stopFd_ = fd; }
    bool terminal() const { return terminal_; }

    /// The errno of the first failed write, 0 while none failed.
    int error() const { return err_; }
    /// A stop signal came while waiting for room; nothing more is written.
    bool abandoned() const { return abandoned_; }
    /// Writing has ended, by an error or a stop.
    bool ended() const { return err_ != 0 || abandoned_; }

    /// Bytes given to the output that are not written yet.
    std::size_t pending() const { return std::size_t(pptr() - pbase()); }

    /// Writes out what is buffered; false once the output has ended.
    bool flush()
    {
        if (!ended() && pptr() != pbase())
            writeAll(pbase(), pending());
        setp(buf_.data(), buf_.data() + buf_.size());
        return !ended();
    }

    /// Each record flushed, as on a terminal (for a pipe to grep, say).
    void lineBuffered(bool on) { lineBuffered_ = on; }

    /// A section (or a chunk) is complete: a person watching sees it now.
    void endSection()
    {
        if (terminal_ || lineBuffered_)
            flush();
    }

    /// `n` bytes at `p`, beside the stream interface.
    void put(char const * p, std::size_t n) { xsputn(p, std::streamsize(n)); }

    /// For a writer that formats in place: room for at least `n` bytes (at
    /// most the buffer's size) from the returned position to roomEnd(),
    /// written out first where there is less; commit() then takes what was
    /// written. Once the output has ended, what is written is dropped.
    char * room(std::size_t n)
    {
        if (std::size_t(epptr() - pptr()) < n)
            flush();
        return pptr();
    }
    char * roomEnd() const { return epptr(); }
    void commit(char * end) { pbump(int(end - pptr())); }

protected:
    int_type overflow(int_type c) override
    {
        if (!flush())
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    std::streamsize xsputn(char const * s, std::streamsize n) override
    {
        if (ended())
            return 0;
        std::size_t const room = std::size_t(epptr() - pptr());
        if (std::size_t(n) <= room) {
            std::memcpy(pptr(), s, std::size_t(n));
            pbump(int(n));
            return n;
        }
        if (!flush())
            return 0;
        if (std::size_t(n) >= buf_.size()) {
            writeAll(s, std::size_t(n));
            return ended() ? 0 : n;
        }
        std::memcpy(pptr(), s, std::size_t(n));
        pbump(int(n));
        return n;
    }

    int sync() override { return flush() ? 0 : -1; }

private:
    void writeAll(char const * p, std::size_t n)
    {
        while (n > 0) {
            ssize_t const w = socket_ ? ::send(fd_, p, n, MSG_DONTWAIT) : ::write(fd_, p, n);
            if (w >= 0) {
                p += w;
                n -= std::size_t(w);
                continue;
            }
            int const e = errno;
            if (e == EINTR)
                continue;
            if (e == ENOTSOCK && socket_) {
                socket_ = false;
                continue;
            }
            if (e != EAGAIN && e != EWOULDBLOCK) {
                err_ = e;
                return;
            }
            if (!waitForRoom())
                return;
        }
    }

    static bool & lingering()
    {
        static bool after = false;
        return after;
    }

    bool waitForRoom()
    {
        struct pollfd fds[2] = {{fd_, POLLOUT, 0}, {stopFd_, POLLIN, 0}};
        for (;;) {
            int const r = ::poll(fds, stopFd_ >= 0 ? 2 : 1, lingering() ? lingerMs : -1);
            if (r == 0) {
                // No room made for lingerMs after a stop: nobody reads.
                abandoned_ = true;
                return false;
            }
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                err_ = errno;
                return false;
            }
            if (stopFd_ >= 0 && (fds[1].revents & POLLIN)) {
                abandoned_ = true;
                return false;
            }
            // Writeable, or an error the next write reports.
            return true;
        }
    }

    int fd_;
    int ownFd_;
    int stopFd_;
    bool socket_;
    bool terminal_;
    bool lineBuffered_ = false;
    int err_;
    bool abandoned_;
    std::vector<char> buf_;
};

} // namespace dvbdec

#endif
