#ifndef VELK_SCHEDULER_SCHEDULER_HH
#define VELK_SCHEDULER_SCHEDULER_HH

#include <atomic>
#include <map>
#include <queue>
#include <vector>
#include <boost/function.hpp>
#include <boost/noncopyable.hpp>

#include "Socket/FileHandle.hh"
#include "Utils/MicroTime.hh"

namespace velk {

/// The process-wide event loop: descriptor callbacks over one epoll instance
/// and one-shot timers. Single-threaded: everything, callbacks included, runs
/// on the thread that calls process().
///
/// Registrations are level-triggered and persistent. Each pass of the loop
/// reads the clock once, runs the due timers, waits for one event and serves
/// the first of read, priority or write readiness that is reported.
class Scheduler : boost::noncopyable
{
public:
    /// A bit set. EV_HUP and EV_ERR are only ever reported; note that their
    /// values differ from EPOLLHUP and EPOLLERR.
    enum EventId {
        EV_NONE = 0,
        EV_READ = 1,
        EV_PRIO = 2,
        EV_WRITE = 4,
        EV_ALL = 7,
        EV_HUP = 8,
        EV_ERR = 16
    };

    template <class Handle>
    struct GenericCallback
    {
        typedef boost::function<void (Handle const &, EventId)> Callback;
    };

    typedef boost::function<void (EventId)> SimpleCallback;
    typedef boost::function<void ()> TimerCallback;

    static Scheduler & instance();

    /// Registers `cb` for the events of `eventMask` (EV_READ, EV_PRIO,
    /// EV_WRITE). Calls for one descriptor merge: slots not in the mask keep
    /// their callback. The registration holds a copy of `handle`, so the
    /// descriptor stays open as long as it is registered.
    template <class Handle>
    void add(Handle const & handle, typename GenericCallback<Handle>::Callback const & cb,
             int eventMask = EV_ALL);

    /// Clears the slots of `eventMask`; the last slot cleared ends the
    /// registration. Removing what is not registered does nothing.
    template <class Handle>
    void remove(Handle const & handle, int eventMask = EV_ALL);

    /// Runs `cb` once, `timeout` milliseconds from now. Timers with equal
    /// deadlines run in the same pass, in no defined order.
    void timeout(unsigned long timeout, TimerCallback const & cb);

    /// Runs until terminate(). A signal interrupting the wait is a wake-up
    /// without an event, not an error.
    void process();

    /// Makes process() return at its next check. Safe to call from a signal
    /// handler.
    void terminate();

private:
    struct EventSpec
    {
        SimpleCallback cb_read;
        SimpleCallback cb_prio;
        SimpleCallback cb_write;

        int epollMask() const;
        /// Stores `cb` in the slots of `eventMask`; an empty `cb` clears them.
        void set(SimpleCallback const & cb, int eventMask);
    };

    struct TimerSpec
    {
        TimerSpec(MicroTime timeout, TimerCallback const & cb);

        /// Reversed, so that the max-heap keeps the earliest deadline on top.
        bool operator<(TimerSpec const & other) const;

        MicroTime timeout;
        TimerCallback cb;
    };

    typedef std::map<int, EventSpec> FdTable;
    typedef std::priority_queue<TimerSpec, std::vector<TimerSpec>> TimerQueue;

    Scheduler();

    void do_add(int fd, SimpleCallback const & cb, int eventMask);
    void do_remove(int fd, int eventMask);
    void dispatch(int fd, unsigned events);

    FdTable fdTable_;
    TimerQueue timerQueue_;
    int epollFd_;
    std::atomic<bool> terminate_;

    static_assert(std::atomic<bool>::is_always_lock_free,
                  "terminate() must be callable from a signal handler");
};

namespace detail {
    /// The wait of one loop pass, in whole milliseconds rounded down, for the
    /// earliest deadline seen at `timeNow`; capped at the largest int.
    int schedulerWait(MicroTime earliest, MicroTime timeNow);
}

} // namespace velk

#include "Scheduler/Scheduler.cci"
#include "Scheduler/Scheduler.cti"

#endif
