// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_SCHEDULER_SCHEDULER_HH
#define VELK_SCHEDULER_SCHEDULER_HH

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>
#include <boost/function.hpp>
#include <boost/intrusive_ptr.hpp>
#include <boost/noncopyable.hpp>

#include "Socket/FileHandle.hh"
#include "Utils/MicroTime.hh"
#include "Utils/intrusive_refcount.hh"

struct epoll_event;

namespace velk {

namespace detail {
    class SchedulerSlot;

    /// A std::allocator that aligns its blocks to cache lines.
    template <class T>
    struct CacheLineAllocator
    {
        typedef T value_type;
        CacheLineAllocator() = default;
        template <class U> CacheLineAllocator(CacheLineAllocator<U> const &) {}
        T * allocate(std::size_t n);
        void deallocate(T * p, std::size_t n);
        template <class U> bool operator==(CacheLineAllocator<U> const &) const { return true; }
        template <class U> bool operator!=(CacheLineAllocator<U> const &) const { return false; }
    };
}

/// The process-wide event loop: descriptor callbacks over one epoll instance
/// and one-shot timers. Single-threaded: everything, callbacks included, runs
/// on the thread that calls process().
///
/// Registrations are level-triggered and persistent. Each pass of the loop
/// runs the due timers, waits for events (no longer than until the next
/// deadline) and serves, for each event in the order the kernel gave them,
/// the first of read, priority or write readiness that is reported. An event
/// is delivered only while its registration is the one it was fetched for
/// and still asks for it: a callback that removes, closes or changes another
/// registration stops or changes that one's pending event. Due timers run
/// between the events.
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
    /// their callback; a mask without any of the three changes nothing. The
    /// registration holds a copy of `handle`, so the descriptor stays open
    /// as long as it is registered. A failing add() leaves the registration
    /// as it was; a number that is not an open descriptor throws
    /// SystemException(EBADF).
    template <class Handle>
    void add(Handle const & handle, typename GenericCallback<Handle>::Callback const & cb,
             int eventMask = EV_ALL);

    /// Clears the slots of `eventMask`; the last slot cleared ends the
    /// registration. Removing what is not registered does nothing, also
    /// when an earlier handle with the same number was closed while
    /// registered.
    template <class Handle>
    void remove(Handle const & handle, int eventMask = EV_ALL);

    /// Runs `cb` once, `timeout` milliseconds from now (a deadline beyond
    /// the clock's range is never reached). Deadlines are on the monotonic
    /// clock: a step of the system clock moves none (now() stays the wall
    /// clock). Timers with equal deadlines run in the same pass, in no
    /// defined order.
    void timeout(unsigned long timeout, TimerCallback const & cb);
    /// The same with an accuracy in microseconds: the timer runs neither
    /// before its deadline nor after deadline + `accuracy`, and one wake-up
    /// serves every timer whose window it falls in (it comes at the end of
    /// the earliest window). At most maxTimerAccuracy.
    void timeout(unsigned long timeout, TimerCallback const & cb, MicroTime accuracy);

    /// The accuracy of the timers armed without one; 0, exact, by default.
    void timerAccuracy(MicroTime accuracy);
    MicroTime timerAccuracy() const;
    static constexpr MicroTime maxTimerAccuracy = 0xffffffffu;

    /// Runs until terminate(). A signal interrupting the wait is a wake-up
    /// without an event, not an error.
    void process();

    /// Makes process() return at its next check. Safe to call from a signal
    /// handler.
    void terminate();
    /// terminate() was called since process() began: a callback that works
    /// through a batch of its own stops there too.
    bool terminated() const;

private:
    typedef boost::intrusive_ptr<detail::SchedulerSlot> Slot;

    /// The registration of one descriptor. It is never changed while a
    /// dispatch holds it: a change then goes to a copy, so that everything
    /// the dispatch calls stays alive until it ends. What an event reads of
    /// it comes first, next to the count.
    struct Entry : public intrusive_refcount
    {
        Entry(FileHandle const & handle, std::uint32_t generation);
        Entry(Entry const & other);

        int epollMask() const { return int(mask); }
        /// Stores `slot` in the slots of `eventMask`; an empty `slot` clears them.
        void set(Slot const & slot, int eventMask);

        /// Tells this registration's events from those of an earlier one
        /// under the same number.
        std::uint32_t generation;
        /// The epoll events of the slots set.
        std::uint32_t mask;
        Slot read;
        /// The descriptor the registration follows: once it is closed, an
        /// event under its number is no longer this registration's.
        FileHandle handle;
        Slot prio;
        Slot write;
    };

    typedef boost::intrusive_ptr<Entry> EntryPtr;

    /// A pending timer: the cached deadline and where its callback is kept.
    struct Timer
    {
        MicroTime deadline;
        std::uint32_t slot;
        std::uint32_t accuracy;  // the window after the deadline, in microseconds

        MicroTime latest() const { return deadline + accuracy; }
    };

    /// Callbacks stay put in chunks: a callback that arms timers while it
    /// runs does not move itself. A slot holds a callback only while its
    /// timer is pending or running.
    static constexpr unsigned timerChunkBits = 12;
    struct TimerStorage
    {
        alignas(TimerCallback) unsigned char bytes[sizeof(TimerCallback)];
    };

    /// Timers with an accuracy whose deadlines fall within the next two
    /// seconds or so wait in a wheel of fine buckets instead of the heap:
    /// they need no total order, only to run within their windows. A bucket
    /// holds its timers in a list of blocks that never move, so a callback
    /// runs where it was stored and may arm timers into the very bucket
    /// being run.
    static constexpr unsigned wheelShift = 7;       // 128 us to a bucket
    static constexpr unsigned wheelBits = 14;       // 2.1 s of buckets
    static constexpr std::size_t wheelBuckets = std::size_t(1) << wheelBits;
    static constexpr unsigned wheelBlockTimers = 8;
    struct WheelTimer
    {
        MicroTime deadline;
        std::uint32_t accuracy;
        TimerCallback cb;
    };
    struct WheelBlock
    {
        WheelBlock * next;
        unsigned count;  // below wheelBlockTimers only in a bucket's last block
        alignas(WheelTimer) unsigned char timers[wheelBlockTimers][sizeof(WheelTimer)];

        WheelTimer & timer(unsigned i);
    };
    struct WheelBucket
    {
        WheelBlock * head;
        WheelBlock * tail;
        MicroTime deadline;  // the least deadline in the bucket
        MicroTime latest;    // the least window end in the bucket
    };

    Scheduler();
    ~Scheduler();

    void do_add(FileHandle const & handle, Slot const & slot, int eventMask);
    void do_remove(int fd, int eventMask);
    /// Changes the slots of the registration `handle` has.
    void change(FileHandle const & handle, Slot const & slot, int eventMask);
    /// Forgets the registration of `fd`; the kernel's is the caller's matter.
    void endRegistration(int fd);
    /// Serves one event; `Batched`: one that callbacks may have changed
    /// since it was fetched.
    template <bool Batched>
    void dispatch(std::uint64_t data, unsigned events);
    /// An event of a registration that is gone while its file lives on.
    [[gnu::cold]] void staleEvent();
    /// An entry of `fd` that may be changed now.
    Entry & changeable(int fd);
    void control(int action, int fd, Entry const & entry);
    /// Forgets every kernel registration and makes the current ones anew:
    /// the only way to silence a registration whose number was closed while
    /// its file lives on elsewhere.
    void rebuild();

    /// A reading of the monotonic clock, kept as the latest one.
    MicroTime readClock();
    bool timersPending() const;
    /// The least deadline pending; timersPending() must hold.
    MicroTime earliestDeadline() const;
    /// The least deadline of the heap, and of the wheel; the largest time
    /// where there is none.
    MicroTime heapDeadline() const;
    MicroTime wheelDeadline() const;
    /// Runs the timers due by `timeNow`, and then, while a fresher clock
    /// reading shows more due, a bounded number more.
    void runTimers(MicroTime timeNow);
    void runHeapTimer();
    /// Runs the timers of the wheel's first bucket due by `timeNow`.
    /// Returns how many ran.
    unsigned runBucket(MicroTime timeNow);
    /// Puts a timer into the wheel if it belongs there; false if not.
    bool wheelInsert(MicroTime start, MicroTime deadline, std::uint32_t accuracy,
                     TimerCallback const & cb);
    WheelBlock * wheelBlock();
    void wheelFree(WheelBlock * block);
    /// The first bucket at or after `from` (absolute) that holds timers.
    std::uint64_t wheelNext(std::uint64_t from) const;
    /// The end of the earliest window among the wheel's timers.
    MicroTime wheelWake() const;
    TimerStorage & timerStorage(std::uint32_t slot);
    TimerCallback & timerCallback(std::uint32_t slot);
    void freeTimerSlot(std::uint32_t slot);
    void pushTimer(Timer timer);
    void popTimer();
    /// The end of the earliest window among the pending timers.
    MicroTime wakeTime();
    /// One wait for up to readyMax events, with no limit unless `limited`.
    int wait(bool limited, MicroTime earliest, MicroTime timeNow);
    /// Delivers the events of one wait, with the due timers between them.
    void deliver(int count);

    std::vector<EntryPtr> entries_;  // indexed by descriptor
    std::uint32_t generation_;
    std::vector<Timer, detail::CacheLineAllocator<Timer>> timers_;  // 4-ary heap from timerHeapRoot
    std::vector<std::unique_ptr<TimerStorage[]>> timerChunks_;
    std::uint32_t freeTimerSlot_;  // a list through the free slots' storage
    std::uint32_t timerSlots_;     // made so far, in use or free
    MicroTime timerAccuracy_;
    MicroTime lastNow_;            // the latest clock reading
    std::unique_ptr<WheelBucket[]> wheel_;  // made with the first timer it takes
    std::unique_ptr<std::uint64_t[]> wheelUsed_;  // a bit per bucket that holds timers
    std::vector<std::unique_ptr<WheelBlock[]>> wheelChunks_;
    WheelBlock * wheelFreeBlocks_;
    std::uint64_t wheelBase_;      // absolute bucket: every timer lies within wheelBuckets of it
    std::uint64_t wheelFirst_;     // absolute bucket of the earliest timers, while any
    std::size_t wheelCount_;
    MicroTime wake_;               // wakeTime(), while wakeKnown_
    bool wakeKnown_;
    std::vector<std::size_t> walk_;
    /// The events of one wait: ready_[readyNext_] up to readyEnd_ are
    /// still to be delivered.
    static constexpr int readyMax = 256;
    std::unique_ptr<::epoll_event[]> ready_;
    int readyNext_;
    int readyEnd_;
    bool rebuilt_;  // during this batch: its other stale events are gone too
    int epollFd_;
    bool exactWaits_;
    std::atomic<bool> terminate_;

    static_assert(std::atomic<bool>::is_always_lock_free,
                  "terminate() must be callable from a signal handler");
};

namespace detail {
    /// The stored callback of one registration slot, counted so that a
    /// dispatch keeps it alive by holding its entry.
    class SchedulerSlot : public intrusive_refcount
    {
    public:
        virtual void operator()(Scheduler::EventId event) = 0;
    };

    /// The largest wait of one pass; a later deadline is waited for in steps.
    constexpr MicroTime schedulerMaxWait = 1000ull * 0x7fffffff;

    /// The wait of one loop pass for the earliest deadline seen at
    /// `timeNow`: exact, and none for a deadline already reached.
    struct timespec schedulerWait(MicroTime earliest, MicroTime timeNow);
    /// The same in whole milliseconds, rounded up so that the wait does not
    /// end before the deadline.
    int schedulerWaitMs(MicroTime earliest, MicroTime timeNow);
}

} // namespace velk

#include "Scheduler/Scheduler.cci"
#include "Scheduler/Scheduler.cti"

#endif
