// SPDX-License-Identifier: BSD-2-Clause
#include "Scheduler/Scheduler.hh"

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <sys/epoll.h>
#include <time.h>
#include <unistd.h>

#include "Utils/Exception.hh"

namespace velk {

namespace {

    // The timer heap is 4-ary and starts at index 3: with 16-byte entries in
    // a cache-line aligned vector, the four children of a node share one
    // line, so a sift step touches one line per level.
    constexpr std::size_t heapRoot = 3;
    constexpr std::size_t heapArity = 4;

    inline std::size_t heapParent(std::size_t i)
    {
        return (i - heapRoot - 1) / heapArity + heapRoot;
    }

    inline std::size_t heapFirstChild(std::size_t i)
    {
        return heapArity * (i - heapRoot) + heapRoot + 1;
    }

    // The epoll event's data: the descriptor and the generation of its
    // registration.
    inline std::uint64_t eventData(int fd, std::uint32_t generation)
    {
        return std::uint64_t(generation) << 32 | std::uint32_t(fd);
    }

    constexpr std::uint32_t noTimerSlot = ~std::uint32_t(0);

    // Deadlines are kept on the monotonic clock, which a step of the system
    // clock does not move; the kernel measures the waits on it too.
    inline MicroTime monotonicNow()
    {
        struct timespec ts;
        if (::clock_gettime(CLOCK_MONOTONIC, &ts) < 0)
            throw SystemException(errno);
        return MicroTime(ts.tv_sec) * 1000000u + MicroTime(ts.tv_nsec) / 1000u;
    }

    constexpr MicroTime never = std::numeric_limits<MicroTime>::max();

    // Timers that fall due while timers run, by a clock reading that a
    // callback took (arming a timer reads the clock), run in the same pass up
    // to this many; then the descriptors are polled.
    constexpr unsigned runAheadMax = 64;

    constexpr std::size_t wheelMask(std::size_t buckets) { return buckets - 1; }

    inline int saturatedInt(MicroTime value)
    {
        return value > MicroTime(INT_MAX) ? INT_MAX : int(value);
    }

} // namespace

inline Scheduler::TimerStorage & Scheduler::timerStorage(std::uint32_t slot)
{
    return timerChunks_[slot >> timerChunkBits][slot & ((1u << timerChunkBits) - 1)];
}

inline Scheduler::TimerCallback & Scheduler::timerCallback(std::uint32_t slot)
{
    return *std::launder(reinterpret_cast<TimerCallback *>(timerStorage(slot).bytes));
}

inline void Scheduler::freeTimerSlot(std::uint32_t slot)
{
    std::memcpy(timerStorage(slot).bytes, &freeTimerSlot_, sizeof(freeTimerSlot_));
    freeTimerSlot_ = slot;
}

inline Scheduler::WheelTimer & Scheduler::WheelBlock::timer(unsigned i)
{
    return *std::launder(reinterpret_cast<WheelTimer *>(timers[i]));
}

inline MicroTime Scheduler::readClock()
{
    lastNow_ = monotonicNow();
    return lastNow_;
}

inline bool Scheduler::timersPending() const
{
    return timers_.size() > heapRoot || wheelCount_ != 0;
}

inline MicroTime Scheduler::heapDeadline() const
{
    return timers_.size() > heapRoot ? timers_[heapRoot].deadline : never;
}

inline MicroTime Scheduler::wheelDeadline() const
{
    return wheelCount_ ? wheel_[wheelFirst_ & wheelMask(wheelBuckets)].deadline : never;
}

inline MicroTime Scheduler::earliestDeadline() const
{
    MicroTime const heap = heapDeadline();
    MicroTime const wheel = wheelDeadline();
    return wheel < heap ? wheel : heap;
}

Scheduler & Scheduler::instance()
{
    static Scheduler instance;
    return instance;
}

Scheduler::Scheduler()
    : generation_(0), timers_(heapRoot), freeTimerSlot_(noTimerSlot), timerSlots_(0),
      timerAccuracy_(0), lastNow_(0), wheelFreeBlocks_(nullptr), wheelBase_(0), wheelFirst_(0),
      wheelCount_(0), wake_(0), wakeKnown_(false),
      ready_(new ::epoll_event[readyMax]), readyNext_(0), readyEnd_(0), rebuilt_(false),
      epollFd_(::epoll_create(16)), exactWaits_(true), terminate_(false)
{
    static_assert(sizeof(Timer) == 16, "four heap entries to a cache line");
    if (epollFd_ < 0)
        throw SystemException(errno);
}

Scheduler::~Scheduler()
{
    for (std::size_t i = heapRoot; i < timers_.size(); ++i)
        timerCallback(timers_[i].slot).~TimerCallback();
    if (wheel_)
        for (std::size_t b = 0; b < wheelBuckets; ++b)
            for (WheelBlock * block = wheel_[b].head; block; block = block->next)
                for (unsigned i = 0; i < block->count; ++i)
                    block->timer(i).~WheelTimer();
}

Scheduler::Entry::Entry(FileHandle const & handle_, std::uint32_t generation_)
    : generation(generation_), mask(0), handle(handle_)
{}

Scheduler::Entry::Entry(Entry const & other)
    : intrusive_refcount(), generation(other.generation), mask(other.mask), read(other.read),
      handle(other.handle), prio(other.prio), write(other.write)
{}

void Scheduler::Entry::set(Slot const & slot, int eventMask)
{
    if (eventMask & EV_READ) read = slot;
    if (eventMask & EV_PRIO) prio = slot;
    if (eventMask & EV_WRITE) write = slot;
    mask = (read ? EPOLLIN : 0u) | (prio ? EPOLLPRI : 0u) | (write ? EPOLLOUT : 0u);
}

Scheduler::Entry & Scheduler::changeable(int fd)
{
    EntryPtr & e = entries_[fd];
    // Held by a dispatch: that dispatch keeps the old entry as it was.
    if (e->is_shared())
        e = new Entry(*e);
    return *e;
}

void Scheduler::control(int action, int fd, Entry const & entry)
{
    struct epoll_event ev;
    std::memset(&ev, 0, sizeof(ev));
    ev.events = entry.epollMask();
    ev.data.u64 = eventData(fd, entry.generation);
    if (::epoll_ctl(epollFd_, action, fd, &ev) < 0)
        throw SystemException(errno);
}

void Scheduler::do_add(FileHandle const & handle, Slot const & slot, int eventMask)
{
    int const fd = retrieve_filehandle(handle);
    if (fd < 0)
        throw SystemException(EBADF);

    if (std::size_t(fd) < entries_.size()) {
        EntryPtr & e = entries_[fd];
        // An entry whose handle no longer has this number is what is left of
        // a descriptor closed while registered: this is a new descriptor, and
        // its registration starts afresh.
        if (e && e->handle.fd() != fd)
            endRegistration(fd);
        if (e) {
            change(handle, slot, eventMask);
            return;
        }
    }

    // The kernel is asked first: a number that is not an open descriptor
    // fails there, before the table grows for it.
    EntryPtr fresh(new Entry(handle, ++generation_));
    fresh->set(slot, eventMask);
    control(EPOLL_CTL_ADD, fd, *fresh);
    if (std::size_t(fd) >= entries_.size()) {
        try {
            entries_.resize(std::size_t(fd) + 1);
        }
        catch (...) {
            struct epoll_event ev;
            std::memset(&ev, 0, sizeof(ev));
            ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, &ev);
            throw;
        }
    }
    entries_[fd] = fresh;
}

void Scheduler::change(FileHandle const & handle, Slot const & slot, int eventMask)
{
    int const fd = retrieve_filehandle(handle);
    Entry & entry = changeable(fd);
    Entry const before(entry);
    entry.set(slot, eventMask);
    try {
        control(EPOLL_CTL_MOD, fd, entry);
    }
    catch (SystemException const & ex) {
        entry.set(before.read, EV_READ);
        entry.set(before.prio, EV_PRIO);
        entry.set(before.write, EV_WRITE);
        if (ex.err != ENOENT)
            throw;
        // Not registered under this number, although the handle still has
        // it: the descriptor was closed behind the handle's back and the
        // number reused. The registration starts afresh.
        endRegistration(fd);
        do_add(handle, slot, eventMask);
    }
}

void Scheduler::do_remove(int fd, int eventMask)
{
    if (fd < 0 || std::size_t(fd) >= entries_.size() || !entries_[fd]
        || !(eventMask & EV_ALL))
        return;
    // Left by a handle closed while registered: the handle removed now,
    // which has the number since, was never registered.
    if (entries_[fd]->handle.fd() != fd)
        return;
    Entry & entry = changeable(fd);
    Entry const before(entry);
    entry.set(Slot(), eventMask);
    if (entry.epollMask() == 0) {
        // The dispatch holding the entry, if any, keeps it alive.
        EntryPtr const gone(entries_[fd]);
        endRegistration(fd);
        struct epoll_event ev;
        std::memset(&ev, 0, sizeof(ev));
        // ENOENT: the kernel has already forgotten it (its descriptor was
        // closed and the number reused behind the handle's back).
        if (::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, &ev) < 0 && errno != ENOENT)
            throw SystemException(errno);
        return;
    }
    try {
        control(EPOLL_CTL_MOD, fd, entry);
    }
    catch (...) {
        // The kernel still reports the cleared events: their slots stay.
        entry.set(before.read, EV_READ);
        entry.set(before.prio, EV_PRIO);
        entry.set(before.write, EV_WRITE);
        throw;
    }
}

void Scheduler::endRegistration(int fd)
{
    entries_[fd].reset();
    // Its events fetched and not yet delivered must not reach the next
    // registration under the number, nor pass for stale ones.
    for (int i = readyNext_; i < readyEnd_; ++i)
        if (std::uint32_t(ready_[i].data.u64) == std::uint32_t(fd))
            ready_[i].events = 0;
}

void Scheduler::rebuild()
{
    int const fresh = ::epoll_create(16);
    if (fresh < 0)
        throw SystemException(errno);
    for (std::size_t fd = 0; fd < entries_.size(); ++fd) {
        EntryPtr & e = entries_[fd];
        if (!e)
            continue;
        struct epoll_event ev;
        std::memset(&ev, 0, sizeof(ev));
        ev.events = e->epollMask();
        ev.data.u64 = eventData(int(fd), e->generation);
        // A registration whose descriptor is gone ends, as the kernel ends
        // one whose file is closed.
        if (e->handle.fd() != int(fd)
            || ::epoll_ctl(fresh, EPOLL_CTL_ADD, int(fd), &ev) < 0)
            e.reset();
    }
    // The number stays: it is the scheduler's descriptor for the life of
    // the process.
    int const rv = ::dup2(fresh, epollFd_);
    int const err = errno;
    ::close(fresh);
    if (rv < 0)
        throw SystemException(err);
}

void Scheduler::staleEvent()
{
    // Nothing can remove such a registration from the epoll set but a new
    // set; after that, the other such events of this batch are the old set's.
    if (!rebuilt_)
        rebuild();
    rebuilt_ = true;
}

template <bool Batched>
inline __attribute__((always_inline)) void Scheduler::dispatch(std::uint64_t data,
                                                               unsigned events)
{
    // Every number the kernel reports was registered, and the table never
    // shrinks.
    int const fd = int(std::uint32_t(data));
    assert(std::size_t(fd) < entries_.size());
    Entry * const e = entries_[fd].get();
    // Not the current registration of this number: its descriptor was
    // closed while registered and its file lives on (a dup, a child process).
    if (__builtin_expect(!e || e->generation != std::uint32_t(data >> 32)
                         || e->handle.fd() != fd, 0)) {
        staleEvent();
        return;
    }
    if (Batched) {
        // Fetched before a callback of this batch cleared some of its slots.
        events &= e->mask | EPOLLHUP | EPOLLERR;
        if (!events)
            return;
    }

    // Held for the dispatch: callbacks may add or remove registrations,
    // their own included, and every slot of the entry stays as it was, and
    // alive, until the dispatch ends.
    EntryPtr const held(e);

    int extraFlags = 0;
    if (__builtin_expect(events & (EPOLLHUP | EPOLLERR), 0)) {
        if (events & EPOLLHUP) extraFlags |= EV_HUP;
        if (events & EPOLLERR) extraFlags |= EV_ERR;
    }

    if (events & EPOLLIN) {
        assert(e->read);
        (*e->read)(EventId(extraFlags | EV_READ));
    }
    else if (events & EPOLLPRI) {
        assert(e->prio);
        (*e->prio)(EventId(extraFlags | EV_PRIO));
    }
    else if (events & EPOLLOUT) {
        assert(e->write);
        (*e->write)(EventId(extraFlags | EV_WRITE));
    }
    else {
        // Hang-up or error alone: every registered slot hears of it.
        if (e->write) (*e->write)(EventId(extraFlags));
        if (e->prio) (*e->prio)(EventId(extraFlags));
        if (e->read) (*e->read)(EventId(extraFlags));
    }
}

void Scheduler::timeout(unsigned long timeout, TimerCallback const & cb, MicroTime accuracy)
{
    MicroTime const start = readClock();
    MicroTime const limit = std::numeric_limits<MicroTime>::max();
    MicroTime const delay = timeout > limit / 1000u ? limit : MicroTime(timeout) * 1000u;
    MicroTime const deadline = delay > limit - start ? limit : start + delay;
    // The window ends where the clock does, and is at most what a heap entry holds.
    if (accuracy > limit - deadline)
        accuracy = limit - deadline;
    if (accuracy > maxTimerAccuracy)
        accuracy = maxTimerAccuracy;
    if (accuracy && wheelInsert(start, deadline, std::uint32_t(accuracy), cb))
        return;

    std::uint32_t slot = freeTimerSlot_;
    if (slot != noTimerSlot)
        std::memcpy(&freeTimerSlot_, timerStorage(slot).bytes, sizeof(freeTimerSlot_));
    else {
        if (timerSlots_ == timerChunks_.size() << timerChunkBits)
            timerChunks_.emplace_back(new TimerStorage[std::size_t(1) << timerChunkBits]);
        slot = timerSlots_++;
    }
    try {
        new (timerStorage(slot).bytes) TimerCallback(cb);
    }
    catch (...) {
        freeTimerSlot(slot);
        throw;
    }
    try {
        pushTimer(Timer{deadline, slot, std::uint32_t(accuracy)});
    }
    catch (...) {
        timerCallback(slot).~TimerCallback();
        freeTimerSlot(slot);
        throw;
    }
}

void Scheduler::pushTimer(Timer timer)
{
    timers_.push_back(timer);
    Timer * const t = timers_.data();
    std::size_t i = timers_.size() - 1;
    while (i > heapRoot) {
        std::size_t const p = heapParent(i);
        if (t[p].deadline <= timer.deadline)
            break;
        t[i] = t[p];
        i = p;
    }
    t[i] = timer;
    if (wakeKnown_ && timer.latest() < wake_)
        wake_ = timer.latest();
}

Scheduler::WheelBlock * Scheduler::wheelBlock()
{
    if (!wheelFreeBlocks_) {
        constexpr std::size_t chunk = 512;
        std::unique_ptr<WheelBlock[]> blocks(new WheelBlock[chunk]);
        for (std::size_t i = 0; i < chunk; ++i)
            blocks[i].next = i + 1 < chunk ? &blocks[i + 1] : nullptr;
        wheelFreeBlocks_ = &blocks[0];
        wheelChunks_.push_back(std::move(blocks));
    }
    WheelBlock * const block = wheelFreeBlocks_;
    wheelFreeBlocks_ = block->next;
    block->next = nullptr;
    block->count = 0;
    return block;
}

inline void Scheduler::wheelFree(WheelBlock * block)
{
    block->next = wheelFreeBlocks_;
    wheelFreeBlocks_ = block;
}

bool Scheduler::wheelInsert(MicroTime start, MicroTime deadline, std::uint32_t accuracy,
                            TimerCallback const & cb)
{
    std::uint64_t const bucket = deadline >> wheelShift;
    // An empty wheel starts from now; the times before it are gone.
    std::uint64_t const base = wheelCount_ ? wheelBase_ : start >> wheelShift;
    if (bucket - base >= wheelBuckets)
        return false;
    if (!wheel_) {
        wheel_.reset(new WheelBucket[wheelBuckets]());
        wheelUsed_.reset(new std::uint64_t[wheelBuckets / 64]());
    }
    std::size_t const pos = bucket & wheelMask(wheelBuckets);
    WheelBucket & b = wheel_[pos];
    bool const fresh = !b.tail || b.tail->count == wheelBlockTimers;
    WheelBlock * const block = fresh ? wheelBlock() : b.tail;
    try {
        new (block->timers[block->count]) WheelTimer{deadline, accuracy, cb};
    }
    catch (...) {
        if (fresh)
            wheelFree(block);
        throw;
    }
    ++block->count;
    if (fresh) {
        if (b.tail)
            b.tail->next = block;
        else {
            b.head = block;
            b.deadline = b.latest = never;
            wheelUsed_[pos >> 6] |= std::uint64_t(1) << (pos & 63);
        }
        b.tail = block;
    }
    MicroTime const latest = deadline + accuracy;
    if (deadline < b.deadline)
        b.deadline = deadline;
    if (latest < b.latest)
        b.latest = latest;
    if (!wheelCount_) {
        wheelBase_ = base;
        wheelFirst_ = bucket;
    }
    else if (bucket < wheelFirst_)
        wheelFirst_ = bucket;
    ++wheelCount_;
    if (wakeKnown_ && latest < wake_)
        wake_ = latest;
    return true;
}

std::uint64_t Scheduler::wheelNext(std::uint64_t from) const
{
    constexpr std::size_t words = wheelBuckets / 64;
    std::size_t const pos = from & wheelMask(wheelBuckets);
    std::size_t word = pos >> 6;
    std::uint64_t bits = wheelUsed_[word] & (~std::uint64_t(0) << (pos & 63));
    std::uint64_t first = from - (pos & 63);  // the bucket of the word's lowest bit
    // All the way round, back to the first word's lower bits.
    for (std::size_t k = 0; k <= words; ++k) {
        if (bits)
            return first + unsigned(__builtin_ctzll(bits));
        first += 64;
        word = (word + 1) % words;
        bits = wheelUsed_[word];
    }
    return from + wheelBuckets;
}

MicroTime Scheduler::wheelWake() const
{
    // Only a bucket that starts before the least window end found so far can
    // hold an earlier one: with windows of a millisecond, a few buckets.
    MicroTime wake = never;
    for (std::uint64_t b = wheelFirst_; b - wheelFirst_ < wheelBuckets; b = wheelNext(b + 1)) {
        if ((b << wheelShift) >= wake)
            break;
        MicroTime const latest = wheel_[b & wheelMask(wheelBuckets)].latest;
        if (latest < wake)
            wake = latest;
    }
    return wake;
}

unsigned Scheduler::runBucket(MicroTime timeNow)
{
    WheelBucket & b = wheel_[wheelFirst_ & wheelMask(wheelBuckets)];
    // Counted while it is walked, so that a timer armed meanwhile never finds
    // the wheel empty and moves its base past this bucket.
    ++wheelCount_;
    // The due timers run where they are, the others move up into the room
    // the run ones leave; the bucket may grow at its end meanwhile, by timers
    // the callbacks arm.
    WheelBlock * read = b.head;
    WheelBlock * write = b.head;
    unsigned r = 0, w = 0, ran = 0;
    MicroTime deadline = never, latest = never;
    std::exception_ptr failure;
    for (;;) {
        if (r == read->count) {
            if (!read->next)
                break;
            read = read->next;
            r = 0;
        }
        WheelTimer & t = read->timer(r);
        if (!failure && t.deadline <= timeNow) {
            try {
                t.cb();
            }
            catch (...) {
                // Put back, with the rest of the bucket: it runs again on the
                // next process().
                failure = std::current_exception();
            }
            if (!failure) {
                t.~WheelTimer();
                --wheelCount_;
                ++ran;
                ++r;
                continue;
            }
        }
        if (w == wheelBlockTimers) {
            write = write->next;
            w = 0;
        }
        if (read != write || r != w) {
            new (write->timers[w]) WheelTimer(std::move(t));
            t.~WheelTimer();
        }
        WheelTimer const & kept = write->timer(w);
        if (kept.deadline < deadline)
            deadline = kept.deadline;
        if (kept.deadline + kept.accuracy < latest)
            latest = kept.deadline + kept.accuracy;
        ++r;
        ++w;
    }
    --wheelCount_;
    WheelBlock * spent;
    if (w == 0) {
        spent = b.head;
        b.head = b.tail = nullptr;
        std::size_t const pos = wheelFirst_ & wheelMask(wheelBuckets);
        wheelUsed_[pos >> 6] &= ~(std::uint64_t(1) << (pos & 63));
        if (wheelCount_)
            wheelFirst_ = wheelNext(wheelFirst_ + 1);
    }
    else {
        spent = write->next;
        write->next = nullptr;
        write->count = w;
        b.tail = write;
        b.deadline = deadline;
        b.latest = latest;
    }
    while (spent) {
        WheelBlock * const next = spent->next;
        wheelFree(spent);
        spent = next;
    }
    // The wheel turns on: no timer is armed before now, nor lies before
    // the first bucket.
    if (wheelCount_) {
        std::uint64_t const now = timeNow >> wheelShift;
        wheelBase_ = now < wheelFirst_ ? now : wheelFirst_;
    }
    if (failure)
        std::rethrow_exception(failure);
    return ran;
}

MicroTime Scheduler::wakeTime()
{
    if (wakeKnown_)
        return wake_;
    MicroTime wake = wheelCount_ ? wheelWake() : never;
    // The end of the earliest window: the least deadline plus accuracy.
    // Only a timer whose deadline lies before the least end found so far can
    // end earlier, and every such timer's ancestors do too: the walk stays
    // within the timers that this wake-up will run. An exact earliest timer
    // ends the heap's earliest window: no deadline, and so no window's end,
    // comes before its deadline.
    if (timers_.size() > heapRoot && timers_[heapRoot].deadline < wake) {
        if (timers_[heapRoot].latest() < wake)
            wake = timers_[heapRoot].latest();
        if (timers_[heapRoot].accuracy != 0) {
            std::size_t const n = timers_.size();
            walk_.clear();
            walk_.push_back(heapRoot);
            while (!walk_.empty()) {
                std::size_t const c = heapFirstChild(walk_.back());
                walk_.pop_back();
                std::size_t const end = c + heapArity < n ? c + heapArity : n;
                for (std::size_t k = c; k < end; ++k)
                    if (timers_[k].deadline < wake) {
                        if (timers_[k].latest() < wake)
                            wake = timers_[k].latest();
                        walk_.push_back(k);
                    }
            }
        }
    }
    wake_ = wake;
    wakeKnown_ = true;
    return wake;
}

void Scheduler::popTimer()
{
    Timer const last = timers_.back();
    timers_.pop_back();
    std::size_t const n = timers_.size();
    if (n == heapRoot)
        return;
    // Through a local pointer: the stores into the heap do not make the
    // compiler reload the vector's.
    Timer * const t = timers_.data();
    std::size_t i = heapRoot;
    for (;;) {
        std::size_t const c = heapFirstChild(i);
        if (c >= n)
            break;
        std::size_t best = c;
        MicroTime bestDeadline = t[c].deadline;
        std::size_t const end = c + heapArity < n ? c + heapArity : n;
        for (std::size_t k = c + 1; k < end; ++k)
            if (t[k].deadline < bestDeadline) {
                best = k;
                bestDeadline = t[k].deadline;
            }
        if (bestDeadline >= last.deadline)
            break;
        t[i] = t[best];
        i = best;
    }
    t[i] = last;
}

void Scheduler::runHeapTimer()
{
    // The timer leaves the heap before its callback runs, so that the
    // callback may arm timers; its callback stays where it is. A callback
    // that throws puts its timer back: it runs again on the next process().
    Timer const timer = timers_[heapRoot];
    popTimer();
    if (timers_.size() > heapRoot)
        __builtin_prefetch(&timerCallback(timers_[heapRoot].slot));
    TimerCallback & cb = timerCallback(timer.slot);
    try {
        cb();
    }
    catch (...) {
        pushTimer(timer);
        throw;
    }
    cb.~TimerCallback();
    freeTimerSlot(timer.slot);
}

void Scheduler::runTimers(MicroTime timeNow)
{
    unsigned ahead = 0;
    bool later = false;  // running on a reading after the pass's
    for (;;) {
        MicroTime const heap = heapDeadline();
        MicroTime const wheel = wheelDeadline();
        MicroTime const next = wheel < heap ? wheel : heap;
        if (next > timeNow) {
            // Not due by the pass's reading, but perhaps by the latest one, a
            // callback's: run it now rather than after a poll of the
            // descriptors, up to a bound, so that I/O is not starved.
            if (next > lastNow_ || ahead >= runAheadMax || terminate_)
                break;
            timeNow = lastNow_;
            later = true;
            continue;
        }
        wakeKnown_ = false;
        // In order of deadlines, a bucket at a time.
        if (heap <= wheel) {
            runHeapTimer();
            ahead += later;
        }
        else {
            unsigned const ran = runBucket(timeNow);
            if (later)
                ahead += ran;
        }
    }
}

int Scheduler::wait(bool limited, MicroTime earliest, MicroTime timeNow)
{
    ::epoll_event * const ev = ready_.get();
    // A due timer: a poll, which the plain wait does at less cost.
    if (limited && earliest <= timeNow)
        return ::epoll_wait(epollFd_, ev, readyMax, 0);
    if (exactWaits_) {
        struct timespec ts;
        if (limited)
            ts = detail::schedulerWait(earliest, timeNow);
        int const events = ::epoll_pwait2(epollFd_, ev, readyMax, limited ? &ts : nullptr, nullptr);
        if (events >= 0 || (errno != ENOSYS && errno != EPERM))
            return events;
        // A kernel older than the nanosecond wait, or a seccomp profile older
        // than the call (which answers EPERM): from now on, milliseconds.
        exactWaits_ = false;
    }
    return ::epoll_wait(epollFd_, ev, readyMax,
                        limited ? detail::schedulerWaitMs(earliest, timeNow) : -1);
}

void Scheduler::deliver(int count)
{
    readyEnd_ = count;
    for (readyNext_ = 0; readyNext_ < readyEnd_ && !terminate_;) {
        // Timers due by now run before the next event, as they would between
        // waits of one event each. A clock reading per event costs some 20 ns
        // of an event's 2 us, and keeps a timer from waiting for a whole
        // batch of callbacks.
        if (readyNext_ > 0 && timersPending()) {
            MicroTime const timeNow = readClock();
            if (earliestDeadline() <= timeNow) {
                runTimers(timeNow);
                if (terminate_)
                    break;
            }
        }
        ::epoll_event const & ev = ready_[readyNext_++];
        if (ev.events)
            dispatch<true>(ev.data.u64, ev.events);
    }
    // Not delivered after terminate() or an exception: level-triggered,
    // they are reported again by the next wait.
    readyNext_ = readyEnd_ = 0;
    rebuilt_ = false;
}

void Scheduler::process()
{
    terminate_ = false;
    // What an exception left of a batch: reported again by the next wait.
    readyNext_ = readyEnd_ = 0;
    rebuilt_ = false;
    while (!terminate_) {
        // No deadline to wait for: no clock reading either.
        bool limited = false;
        MicroTime earliest = 0;
        MicroTime timeNow = 0;
        if (timersPending()) {
            timeNow = readClock();
            if (earliestDeadline() <= timeNow) {
                runTimers(timeNow);
                if (terminate_)
                    return;
                // Time went by while the timers ran: a timer they armed for
                // now is due, and must not be waited for from the older
                // reading.
                if (timersPending())
                    timeNow = readClock();
            }
            if (timersPending()) {
                limited = true;
                // The latest wake-up that runs no timer late serves every
                // timer whose window it falls in.
                earliest = wakeTime();
            }
        }

        int const events = wait(limited, earliest, timeNow);
        if (events < 0) {
            // A stop and continue (SIGSTOP, SIGCONT) or any handled signal
            // interrupts the wait even without SA_RESTART semantics applying
            // to epoll: treat it as a wake-up, and let the flag decide.
            if (errno == EINTR)
                continue;
            throw SystemException(errno);
        }
        // One event: nothing has run since it was fetched.
        if (events == 1) {
            dispatch<false>(ready_[0].data.u64, ready_[0].events);
            rebuilt_ = false;
        }
        else if (events > 1)
            deliver(events);
    }
}

struct timespec detail::schedulerWait(MicroTime earliest, MicroTime timeNow)
{
    MicroTime us = earliest > timeNow ? earliest - timeNow : 0;
    if (us > schedulerMaxWait)
        us = schedulerMaxWait;
    struct timespec ts;
    ts.tv_sec = time_t(us / 1000000u);
    ts.tv_nsec = long(us % 1000000u) * 1000;
    return ts;
}

int detail::schedulerWaitMs(MicroTime earliest, MicroTime timeNow)
{
    MicroTime const us = earliest > timeNow ? earliest - timeNow : 0;
    return saturatedInt(us / 1000u + (us % 1000u != 0));
}

} // namespace velk
