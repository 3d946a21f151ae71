#include "Scheduler/Scheduler.hh"

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/epoll.h>

#include "Utils/Exception.hh"

namespace velk {

Scheduler & Scheduler::instance()
{
    static Scheduler instance;
    return instance;
}

Scheduler::Scheduler()
    : epollFd_(::epoll_create(16)), terminate_(false)
{
    if (epollFd_ < 0)
        throw SystemException(errno);
}

int Scheduler::EventSpec::epollMask() const
{
    int mask = 0;
    if (cb_read) mask |= EPOLLIN;
    if (cb_prio) mask |= EPOLLPRI;
    if (cb_write) mask |= EPOLLOUT;
    return mask;
}

void Scheduler::EventSpec::set(SimpleCallback const & cb, int eventMask)
{
    if (eventMask & EV_READ) cb_read = cb;
    if (eventMask & EV_PRIO) cb_prio = cb;
    if (eventMask & EV_WRITE) cb_write = cb;
}

void Scheduler::do_add(int fd, SimpleCallback const & cb, int eventMask)
{
    int action = EPOLL_CTL_MOD;
    FdTable::iterator i = fdTable_.find(fd);
    if (i == fdTable_.end()) {
        i = fdTable_.insert(std::make_pair(fd, EventSpec())).first;
        action = EPOLL_CTL_ADD;
    }
    i->second.set(cb, eventMask);

    struct epoll_event ev;
    std::memset(&ev, 0, sizeof(ev));
    ev.events = i->second.epollMask();
    ev.data.fd = fd;
    if (::epoll_ctl(epollFd_, action, fd, &ev) < 0) {
        if (action != EPOLL_CTL_MOD || errno != ENOENT)
            throw SystemException(errno);
        // The entry is stale: its descriptor was closed while registered
        // (the kernel then forgets it by itself, and a remove() through the
        // closed handle finds no number), and this is a new descriptor with
        // the same number. Its registration starts afresh.
        i->second = EventSpec();
        i->second.set(cb, eventMask);
        ev.events = i->second.epollMask();
        if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) < 0)
            throw SystemException(errno);
    }
}

void Scheduler::do_remove(int fd, int eventMask)
{
    FdTable::iterator i = fdTable_.find(fd);
    if (i == fdTable_.end())
        return;
    i->second.set(SimpleCallback(), eventMask);

    struct epoll_event ev;
    std::memset(&ev, 0, sizeof(ev));
    ev.events = i->second.epollMask();
    ev.data.fd = fd;
    int action = EPOLL_CTL_MOD;
    if (ev.events == 0) {
        action = EPOLL_CTL_DEL;
        fdTable_.erase(i);
    }
    if (::epoll_ctl(epollFd_, action, fd, &ev) < 0)
        throw SystemException(errno);
}

void Scheduler::timeout(unsigned long timeout, TimerCallback const & cb)
{
    timerQueue_.emplace(now() + MicroTime(timeout) * 1000u, cb);
}

void Scheduler::process()
{
    terminate_ = false;
    while (!terminate_) {
        MicroTime const timeNow = now();

        while (!timerQueue_.empty() && timerQueue_.top().timeout <= timeNow) {
            // The timer leaves the queue before its callback runs, since a
            // callback that calls timeout() may move the queue's storage. A
            // callback that throws puts its timer back: it runs again on the
            // next process().
            TimerSpec timer(std::move(const_cast<TimerSpec &>(timerQueue_.top())));
            timerQueue_.pop();
            try {
                timer.cb();
            }
            catch (...) {
                timerQueue_.push(std::move(timer));
                throw;
            }
        }

        if (terminate_)
            return;

        int const timeout = timerQueue_.empty()
            ? -1 : detail::schedulerWait(timerQueue_.top().timeout, timeNow);

        struct epoll_event ev;
        int events = ::epoll_wait(epollFd_, &ev, 1, timeout);
        if (events < 0) {
            // A stop and continue (SIGSTOP, SIGCONT) or any handled signal
            // interrupts the wait even without SA_RESTART semantics applying
            // to epoll: treat it as a wake-up, and let the flag decide.
            if (errno == EINTR)
                continue;
            throw SystemException(errno);
        }
        if (events == 0)
            continue;

        dispatch(ev.data.fd, ev.events);
    }
}

int detail::schedulerWait(MicroTime earliest, MicroTime timeNow)
{
    // A timer due in less than a millisecond gives 0: the loop polls until
    // it is due. Deadlines further than an int of milliseconds are waited for
    // in steps: the wait ends early and the next pass computes anew.
    MicroTime const ms = earliest > timeNow ? (earliest - timeNow) / 1000u : 0;
    return ms > MicroTime(INT_MAX) ? INT_MAX : int(ms);
}

void Scheduler::dispatch(int fd, unsigned events)
{
    FdTable::iterator i = fdTable_.find(fd);
    assert(i != fdTable_.end());

    int extraFlags = 0;
    if (events & EPOLLHUP) extraFlags |= EV_HUP;
    if (events & EPOLLERR) extraFlags |= EV_ERR;

    // Callbacks run on copies taken from the entry before the first call:
    // they may add or remove registrations, their own included, without
    // disturbing this dispatch, and the copies keep the handles alive until
    // it ends. Where one slot is served, copying that slot alone is the same.
    if (events & (EPOLLIN | EPOLLPRI | EPOLLOUT)) {
        SimpleCallback const * slot;
        int event;
        if (events & EPOLLIN) {
            slot = &i->second.cb_read;
            event = EV_READ;
        }
        else if (events & EPOLLPRI) {
            slot = &i->second.cb_prio;
            event = EV_PRIO;
        }
        else {
            slot = &i->second.cb_write;
            event = EV_WRITE;
        }
        assert(*slot);
        SimpleCallback const cb(*slot);
        cb(EventId(extraFlags | event));
    }
    else {
        // Hang-up or error alone: every registered slot hears of it.
        EventSpec const spec(i->second);
        if (spec.cb_write) spec.cb_write(EventId(extraFlags));
        if (spec.cb_prio) spec.cb_prio(EventId(extraFlags));
        if (spec.cb_read) spec.cb_read(EventId(extraFlags));
    }
}

} // namespace velk
