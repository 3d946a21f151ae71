// SPDX-License-Identifier: BSD-2-Clause
#include "Scheduler/StopSignals.hh"

#include <cerrno>
#include <memory>
#include <sys/signalfd.h>
#include <unistd.h>

#include "Utils/Exception.hh"
#include "Utils/impl/membind.hh"

namespace velk {

namespace {

    // Turns stop signals into a read event of the scheduler's loop. Construction blocks the set,
    // opens a signalfd for it and registers onSignal(), which drains the descriptor and ends the
    // loop if it read anything. The destructor undoes this in reverse; the signals must still be
    // blocked while it drains, so the old mask comes back last.
    struct SignalFdHandle : public FileHandle
    {
        explicit SignalFdHandle(int fd)
            : FileHandle(std::unique_ptr<FileBody>(new FileBody(fd)))
        {}
    };

}

StopSignals::StopSignals()
    : last_(0)
{
    init({SIGINT, SIGTERM});
}

StopSignals::StopSignals(std::initializer_list<int> signals)
    : last_(0)
{
    init(signals);
}

void StopSignals::init(std::initializer_list<int> signals)
{
    sigemptyset(&set_);
    for (int sig : signals)
        sigaddset(&set_, sig);
    // Blocked first: a signal arriving from here on waits in the signalfd.
    int rv = ::pthread_sigmask(SIG_BLOCK, &set_, &oldMask_);
    // pthread_sigmask() returns its error number and leaves errno alone, so rv is what gets
    // thrown.
    if (rv != 0)
        throw SystemException(rv);
    int fd = ::signalfd(-1, &set_, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) {
        // Saved first, as restoring the mask may overwrite errno.
        int err = errno;
        ::pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
        throw SystemException(err);
    }
    handle_ = SignalFdHandle(fd);
    try {
        Scheduler::instance().add(handle_, membind(&StopSignals::onSignal, this),
                                  Scheduler::EV_READ);
    }
    catch (...) {
        // The destructor does not run for a constructor that throws, so the mask must be restored
        // here.
        handle_ = FileHandle();
        ::pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
        throw;
    }
}

StopSignals::~StopSignals()
{
    try {
        Scheduler::instance().remove(handle_);
    }
    catch (...) {}
    // A stop signal that arrived after the loop ended must not kill the
    // process once it is unblocked.
    drain();
    handle_ = FileHandle();
    ::pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
}

int StopSignals::lastSignal() const
{
    return last_;
}

int StopSignals::fd() const
{
    return handle_.fd();
}

// Reads one record per signal until the non-blocking descriptor has none left. With SIGINT and
// SIGTERM both pending it reads twice, and last_ keeps the second.
bool StopSignals::drain()
{
    bool any = false;
    struct signalfd_siginfo info;
    while (::read(handle_.fd(), &info, sizeof(info)) == ssize_t(sizeof(info))) {
        last_ = int(info.ssi_signo);
        any = true;
    }
    return any;
}

void StopSignals::onSignal(FileHandle const &, Scheduler::EventId)
{
    if (drain())
        Scheduler::instance().terminate();
}

} // namespace velk
