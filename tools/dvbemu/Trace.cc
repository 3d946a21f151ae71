// SPDX-License-Identifier: BSD-2-Clause
#include "tools/dvbemu/Trace.hh"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <fuse_log.h>
#include <poll.h>
#include <csignal>
#include <sys/signalfd.h>
#include <sys/epoll.h>
#include <unistd.h>

#include "Scheduler/Scheduler.hh"
#include "Utils/Exception.hh"

namespace velk::dvbemu {

namespace {

// Writes trace text to a descriptor without letting a slow reader hold up the program. add()
// queues text and drains it at once; when the descriptor takes no more, drain() has the scheduler
// call it again once there is room. install() sends libfuse's log lines the same way through this
// pointer, and finish() leaves the scheduler and makes the last attempt at what is queued.
Trace * installed = nullptr;

void logToTrace(fuse_log_level, char const * format, va_list ap)
{
    if (!installed)
        return;
    char line[1024];
    int n = std::vsnprintf(line, sizeof line, format, ap);
    // vsnprintf returns the length of the untruncated text: for 1500 characters the line holds
    // 1023, and that is what is taken.
    if (n > 0)
        installed->add(std::string(line, std::min<std::size_t>(std::size_t(n), sizeof line - 1)));
}

// A duplicate of the trace's descriptor for the scheduler to watch.
struct Watched : FileHandle
{
    explicit Watched(int fd) : FileHandle(std::unique_ptr<FileBody>(new FileBody(fd))) {}
};

bool writable(int fd)
{
    pollfd p = {fd, POLLOUT, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT);
}

} // namespace

Trace::Trace(int fd, std::size_t limit)
    : fd_(fd), limit_(limit), alive_(std::make_shared<bool>(true))
{
    // Regular files and some devices cannot be polled; a write to them does
    // not wait for a reader.
    int ep = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLOUT;
    pollable_ = ep >= 0 && ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) == 0;
    if (ep >= 0)
        ::close(ep);
}

Trace::~Trace()
{
    // Another trace may have been installed since; its hook must stay.
    if (installed == this) {
        fuse_set_log_func(nullptr);
        installed = nullptr;
    }
    *alive_ = false;
    watch(false);
}

void Trace::finish(bool wait, std::initializer_list<int> stops)
{
    *alive_ = false;
    watch(false);
    sigset_t set;
    sigemptyset(&set);
    for (int sig : stops)
        sigaddset(&set, sig);
    // A signalfd reports only signals that are blocked, so the caller must have blocked `stops`.
    // With -1 the loop below makes one pass and does not wait.
    int sfd = wait && pollable_ ? ::signalfd(-1, &set, SFD_CLOEXEC) : -1;
    bool told = dropped_ == 0;
    for (;;) {
        if (queue_.empty() && !told) {
            queue_ = "dvbemu: " + std::to_string(dropped_) + " bytes of the trace dropped\n";
            told = true;
        }
        drain();
        if (queue_.empty() || sfd < 0)
            break;
        pollfd p[2] = {{fd_, POLLOUT, 0}, {sfd, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR)
            break;
        // The signal is not read from the descriptor, so it stays pending for the caller.
        if (p[1].revents & POLLIN)
            break;  // a stop signal: nobody is to be waited for
    }
    if (sfd >= 0)
        ::close(sfd);
    watch(false);
    queue_.clear();
}

void Trace::install()
{
    installed = this;
    fuse_set_log_func(&logToTrace);
}

void Trace::add(std::string const & text)
{
    // Text is refused whole: with a limit of 100 and 90 bytes queued, 20 more are counted as
    // dropped, while a later 10 still fit.
    if (queue_.size() + text.size() > limit_) {
        dropped_ += text.size();
        return;
    }
    queue_ += text;
    drain();
}

void Trace::drain()
{
    while (!queue_.empty()) {
        if (pollable_ && !writable(fd_)) {
            // After finish() has cleared the flag this registers nothing, and finish() does the
            // waiting itself.
            watch(*alive_);
            return;
        }
        // A pipe that polls writable has room for PIPE_BUF bytes; a larger write could block.
        std::size_t n = pollable_ ? std::min<std::size_t>(queue_.size(), PIPE_BUF) : queue_.size();
        ssize_t w = ::write(fd_, queue_.data(), n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            // Gone (EPIPE, EBADF): nothing more can be shown.
            dropped_ += queue_.size();
            queue_.clear();
            break;
        }
        // A short write leaves the rest at the front of the queue for the next round.
        queue_.erase(0, std::size_t(w));
    }
    watch(false);
}

void Trace::watch(bool on)
{
    if (on == watching_)
        return;
    if (on) {
        int dup = ::fcntl(fd_, F_DUPFD_CLOEXEC, 3);
        // watching_ stays false here, so the next drain() that finds the descriptor full tries
        // again.
        if (dup < 0)
            return;
        Watched handle(dup);
        std::weak_ptr<bool> alive = alive_;
        Scheduler::instance().add(
            handle,
            [this, alive](FileHandle const &, Scheduler::EventId) {
                // The callback may still run after finish() or the destructor; the flag is checked
                // before `this` is touched.
                if (auto a = alive.lock(); a && *a)
                    drain();
            },
            Scheduler::EV_WRITE);
        watched_ = handle;
    } else {
        Scheduler::instance().remove(watched_);
        watched_ = FileHandle();
    }
    watching_ = on;
}

} // namespace velk::dvbemu
