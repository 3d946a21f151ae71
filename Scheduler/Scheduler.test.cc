// SPDX-License-Identifier: BSD-2-Clause
#include "Scheduler/Scheduler.hh"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <csignal>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <signal.h>
#include <stdexcept>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

#include "Utils/Exception.hh"

using velk::Scheduler;

// The loop's waits, its epoll changes and its clock pass through these
// definitions, which take precedence over the C library's in this program:
// the tests see what the loop asks of the kernel, and can run it on a clock
// of their own that moves only when the loop waits.
namespace kernel {

struct Wait
{
    bool limited;
    std::int64_t ns;  // the limit; a millisecond wait is counted in ns too
    bool exact;       // a nanosecond wait, not one of whole milliseconds
};

std::vector<Wait> waits;
bool noExactWait = false;  // the nanosecond wait fails with ENOSYS
int failNextCtl = 0;       // errno of the next epoll_ctl
// Each wait hands out its events ordered by descriptor number, ascending
// (+1) or descending (-1), or as the kernel gave them (0).
int order = 0;
std::vector<int> batches;  // the events handed out by each wait that had any
int creates = 0;           // epoll instances made: the loop's rebuilds of its set
bool virtualClock = false;
velk::MicroTime clock = 0;
velk::MicroTime tick = 1;  // each reading of the virtual clock moves it on so much
// The wall clock runs this far ahead of the monotonic one: a step of the
// system clock changes it.
std::int64_t wallOffset = 0;

// Stops a loop that never ends: the test then fails instead of hanging.
constexpr std::size_t runaway = 10000;

// On the virtual clock a wait polls for a pending event, and without one
// lets the time of the wait pass at once.
int pass(int epfd, struct epoll_event * ev, int max, Wait const & w)
{
    waits.push_back(w);
    if (!virtualClock)
        return -2;
    if (waits.size() >= runaway) {
        Scheduler::instance().terminate();
        return 0;
    }
    int n = int(::syscall(SYS_epoll_pwait, epfd, ev, max, 0, nullptr, _NSIG / 8));
    if (n == 0 && w.limited)
        clock += velk::MicroTime(w.ns + 999) / 1000;
    return n;
}

// Virtual clock and recording for one test, reset whatever its outcome.
struct Watch
{
    explicit Watch(bool onVirtualClock = true, velk::MicroTime tickBy = 1)
    {
        waits.clear();
        virtualClock = onVirtualClock;
        clock = 1700000000000000ull;
        tick = tickBy;
        wallOffset = 0;
        batches.clear();
        creates = 0;
    }
    ~Watch()
    {
        virtualClock = false;
        wallOffset = 0;
        noExactWait = false;
        failNextCtl = 0;
        order = 0;
        waits.clear();
    }
};

int handOut(struct epoll_event * ev, int n)
{
    if (n > 0) {
        batches.push_back(n);
        if (order)
            std::sort(ev, ev + n, [](struct epoll_event const & a, struct epoll_event const & b) {
                std::uint32_t const x = std::uint32_t(a.data.u64), y = std::uint32_t(b.data.u64);
                return order > 0 ? x < y : y < x;
            });
    }
    return n;
}

} // namespace kernel

extern "C" int epoll_wait(int epfd, struct epoll_event * ev, int max, int ms)
{
    int n = kernel::pass(epfd, ev, max, {ms >= 0, std::int64_t(ms) * 1000000, false});
    return kernel::handOut(
        ev, n != -2 ? n : int(::syscall(SYS_epoll_pwait, epfd, ev, max, ms, nullptr, _NSIG / 8)));
}

extern "C" int epoll_pwait2(int epfd, struct epoll_event * ev, int max,
                            struct timespec const * ts, sigset_t const * mask)
{
    if (kernel::noExactWait) {
        errno = ENOSYS;
        return -1;
    }
    kernel::Wait w{ts != nullptr, ts ? ts->tv_sec * 1000000000ll + ts->tv_nsec : 0, true};
    int n = kernel::pass(epfd, ev, max, w);
    return kernel::handOut(
        ev, n != -2 ? n : int(::syscall(SYS_epoll_pwait2, epfd, ev, max, ts, mask, _NSIG / 8)));
}

extern "C" int epoll_create(int) noexcept
{
    ++kernel::creates;
    return int(::syscall(SYS_epoll_create1, 0));
}

extern "C" int epoll_ctl(int epfd, int op, int fd, struct epoll_event * ev) noexcept
{
    if (kernel::failNextCtl) {
        errno = kernel::failNextCtl;
        kernel::failNextCtl = 0;
        return -1;
    }
    return int(::syscall(SYS_epoll_ctl, epfd, op, fd, ev));
}

namespace kernel {

velk::MicroTime readVirtualClock()
{
    velk::MicroTime const t = clock;
    clock += tick;
    return t;
}

} // namespace kernel

extern "C" int gettimeofday(struct timeval * tv, void *) noexcept
{
    velk::MicroTime t;
    if (kernel::virtualClock)
        t = kernel::readVirtualClock() + velk::MicroTime(kernel::wallOffset);
    else {
        struct timespec ts;
        ::syscall(SYS_clock_gettime, CLOCK_REALTIME, &ts);
        t = velk::MicroTime(ts.tv_sec) * 1000000u + velk::MicroTime(ts.tv_nsec) / 1000u;
    }
    tv->tv_sec = time_t(t / 1000000u);
    tv->tv_usec = suseconds_t(t % 1000000u);
    return 0;
}

// Both clocks are one virtual clock, the wall clock offset from it.
extern "C" int clock_gettime(clockid_t id, struct timespec * ts) noexcept
{
    if (!kernel::virtualClock || (id != CLOCK_MONOTONIC && id != CLOCK_REALTIME))
        return int(::syscall(SYS_clock_gettime, id, ts));
    velk::MicroTime t = kernel::readVirtualClock();
    if (id == CLOCK_REALTIME)
        t += velk::MicroTime(kernel::wallOffset);
    ts->tv_sec = time_t(t / 1000000u);
    ts->tv_nsec = long(t % 1000000u) * 1000;
    return 0;
}

namespace {

struct Fd : public velk::FileHandle
{
    explicit Fd(int fd) : velk::FileHandle(std::unique_ptr<velk::FileBody>(new velk::FileBody(fd))) {}
};

struct Pipe
{
    Pipe()
    {
        int fds[2];
        EXPECT_EQ(0, ::pipe2(fds, O_NONBLOCK | O_CLOEXEC));
        rd = Fd(fds[0]);
        wr = Fd(fds[1]);
    }
    void put(char const * s) { ASSERT_GT(::write(wr.fd(), s, strlen(s)), 0); }
    Fd rd{-1}, wr{-1};
};

struct Recorder
{
    std::vector<int> events;
    boost::function<void (Fd const &, Scheduler::EventId)> cb(bool stop = true)
    {
        return [this, stop](Fd const &, Scheduler::EventId e) {
            events.push_back(e);
            if (stop)
                Scheduler::instance().terminate();
        };
    }
};

// The epoll interest mask of `fd` in this process's epoll instance, read from
// the kernel's own listing; -1 when `fd` is not registered.
int epollMask(int fd)
{
    DIR * d = ::opendir("/proc/self/fd");
    int result = -1;
    while (struct dirent * e = ::readdir(d)) {
        char link[256] = {};
        std::string path = std::string("/proc/self/fd/") + e->d_name;
        if (::readlink(path.c_str(), link, sizeof(link) - 1) <= 0
            || std::string(link) != "anon_inode:[eventpoll]")
            continue;
        std::ifstream info(std::string("/proc/self/fdinfo/") + e->d_name);
        std::string word;
        while (info >> word) {
            if (word != "tfd:")
                continue;
            int tfd;
            std::string label;
            unsigned events;
            info >> tfd >> label >> std::hex >> events >> std::dec;
            if (tfd == fd)
                result = int(events) & 0x7;  // the kernel adds EPOLLERR | EPOLLHUP
        }
    }
    ::closedir(d);
    return result;
}

// The errno of the SystemException `f` throws; 0 when it throws none.
int errorOf(std::function<void ()> const & f)
{
    try {
        f();
    }
    catch (velk::SystemException const & e) {
        return e.err;
    }
    return 0;
}

} // namespace

TEST(Scheduler, WhatTheCallbacksAreCalledWith)
{
    // One registration per letter: r read, p prio, w write, a all three.
    struct Row
    {
        char const * name;
        std::function<Fd (std::vector<Fd> & keep)> setup;  // the descriptor to register
        std::vector<std::pair<char, int>> slots;
        std::vector<std::string> calls;  // letter and event value, in order
    };
    auto hungUpPipe = [](bool data) {
        return [data](std::vector<Fd> &) {
            Pipe p;
            if (data)
                p.put("x");
            p.wr = Fd(-1);  // the write end's last handle: closed
            return p.rd;
        };
    };
    Row const rows[] = {
        {"readable with a hang-up: one read call", hungUpPipe(true),
         {{'a', Scheduler::EV_ALL}}, {"a9"}},
        {"hang-up alone: every slot of one callback", hungUpPipe(false),
         {{'a', Scheduler::EV_ALL}}, {"a8", "a8", "a8"}},
        {"hang-up alone: write, prio, read", hungUpPipe(false),
         {{'r', Scheduler::EV_READ}, {'p', Scheduler::EV_PRIO}, {'w', Scheduler::EV_WRITE}},
         {"w8", "p8", "r8"}},
        {"error with writable: one write call",
         [](std::vector<Fd> &) {
             Pipe p;  // a write end without reader reports EPOLLOUT | EPOLLERR
             return p.wr;
         },
         {{'w', Scheduler::EV_WRITE}}, {"w20"}},
        {"hang-up and error alone",
         [](std::vector<Fd> & keep) {
             // A peer closed with unread data resets the connection.
             int sv[2];
             EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv));
             EXPECT_EQ(1, ::write(sv[0], "x", 1));
             ::close(sv[1]);
             keep.push_back(Fd(sv[0]));
             return keep.back();
         },
         {{'p', Scheduler::EV_PRIO}}, {"p24"}},
    };
    Scheduler & s = Scheduler::instance();
    for (Row const & row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<Fd> keep;
        Fd fd = row.setup(keep);
        std::vector<std::string> calls;
        for (auto const & slot : row.slots)
            s.add(fd, [&calls, &s, letter = slot.first](Fd const &, Scheduler::EventId e) {
                calls.push_back(letter + std::to_string(e));
                s.terminate();
            }, slot.second);
        s.process();
        s.remove(fd);
        EXPECT_EQ(row.calls, calls);
    }
}

TEST(Scheduler, CallbackRemovingItselfStillGetsTheCopiedSlots)
{
    Pipe p;
    p.wr = Fd(-1);
    int calls = 0;
    Scheduler::instance().add(
        p.rd,
        [&](Fd const & h, Scheduler::EventId) {
            ++calls;
            Scheduler::instance().remove(h);
            Scheduler::instance().terminate();
        },
        Scheduler::EV_ALL);
    Scheduler::instance().process();
    EXPECT_EQ(3, calls);
    EXPECT_EQ(-1, epollMask(p.rd.fd()));
}

TEST(Scheduler, AddMergesAndRemoveErasesWithTheLastSlot)
{
    int sv[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv));
    Fd a(sv[0]), b(sv[1]);
    Recorder reads, writes;
    Scheduler & s = Scheduler::instance();

    s.add(a, reads.cb(), Scheduler::EV_READ);
    EXPECT_EQ(0x1, epollMask(a.fd()));
    s.add(a, writes.cb(), Scheduler::EV_WRITE);
    EXPECT_EQ(0x5, epollMask(a.fd()));

    // Writable now: the write slot serves.
    s.process();
    EXPECT_EQ(std::vector<int>({Scheduler::EV_WRITE}), writes.events);
    // Readable and writable: reading is served first, the read slot kept its callback.
    ASSERT_EQ(1, ::write(b.fd(), "x", 1));
    s.process();
    EXPECT_EQ(std::vector<int>({Scheduler::EV_READ}), reads.events);

    s.add(a, Recorder().cb(), Scheduler::EV_PRIO);
    EXPECT_EQ(0x7, epollMask(a.fd()));
    s.remove(a, Scheduler::EV_WRITE | Scheduler::EV_PRIO);
    EXPECT_EQ(0x1, epollMask(a.fd()));
    s.remove(a, Scheduler::EV_READ);
    EXPECT_EQ(-1, epollMask(a.fd()));
    s.remove(a, Scheduler::EV_READ);  // not registered: ignored
}

TEST(Scheduler, RegistrationKeepsTheHandleOpenUntilRemoved)
{
    int fd;
    bool openInCallback = false;
    {
        Pipe p;
        fd = p.rd.fd();
        Scheduler::instance().add(p.rd, [&](Fd const & h, Scheduler::EventId) {
            openInCallback = h.fd() == fd && ::fcntl(fd, F_GETFD) != -1;
            Scheduler::instance().remove(h);
            Scheduler::instance().terminate();
        }, Scheduler::EV_READ);
    }
    // Only the registration holds the read end now; the closed write end
    // makes it report a hang-up.
    EXPECT_NE(-1, ::fcntl(fd, F_GETFD));
    Scheduler::instance().process();
    EXPECT_TRUE(openInCallback);
    EXPECT_EQ(-1, ::fcntl(fd, F_GETFD));
}

TEST(Scheduler, DescriptorClosedWhileRegisteredDoesNotBlockItsNumber)
{
    Scheduler & s = Scheduler::instance();
    int number;
    {
        Pipe old;
        number = old.rd.fd();
        s.add(old.rd, Recorder().cb(), Scheduler::EV_READ | Scheduler::EV_WRITE);
        old.rd.close();
        s.remove(old.rd);  // finds no descriptor any more
    }
    Pipe fresh;
    ASSERT_EQ(number, fresh.rd.fd());
    Recorder r;
    s.add(fresh.rd, r.cb(), Scheduler::EV_READ);
    EXPECT_EQ(0x1, epollMask(number));  // the stale write slot is gone
    fresh.put("x");
    s.process();
    EXPECT_EQ(std::vector<int>({Scheduler::EV_READ}), r.events);
    s.remove(fresh.rd);
}

namespace {

// Keeps the file of a descriptor alive elsewhere, as a dup or a child does.
struct Keeper
{
    Keeper(bool fork, int fd)
    {
        if (!fork) {
            dup_ = ::dup(fd);
            return;
        }
        child_ = ::fork();
        if (child_ == 0) {
            ::pause();
            ::_exit(0);
        }
    }
    ~Keeper()
    {
        if (dup_ >= 0)
            ::close(dup_);
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
    }
    int dup_ = -1;
    pid_t child_ = -1;
};

} // namespace

TEST(Scheduler, RegistrationFollowsItsDescriptorNotItsNumber)
{
    // A registered descriptor is closed while its file lives on, readable,
    // and a new descriptor gets its number.
    struct { char const * name; bool fork, addNew, removeNew; } const rows[] = {
        {"dup; new descriptor registered", false, true, false},
        {"dup; new descriptor registered and removed", false, true, true},
        {"dup; new descriptor not registered", false, false, false},
        {"child; new descriptor registered", true, true, false},
        {"child; new descriptor registered and removed", true, true, true},
    };
    Scheduler & s = Scheduler::instance();
    for (auto const & row : rows) {
        SCOPED_TRACE(row.name);
        Pipe old;
        old.put("x");
        int const number = old.rd.fd();
        Keeper keeper(row.fork, number);
        Recorder oldCalls;
        s.add(old.rd, oldCalls.cb(), Scheduler::EV_READ);
        old.rd.close();
        s.remove(old.rd);  // finds no number any more

        Pipe fresh;
        ASSERT_EQ(number, fresh.rd.fd());
        Recorder r;
        if (row.addNew)
            s.add(fresh.rd, r.cb(), Scheduler::EV_READ);
        if (row.removeNew)
            s.remove(fresh.rd);
        // The old file's readiness is pending before the loop starts: a
        // loop that mistakes it for the new descriptor's is seen at once.
        bool timedOut = false;
        s.timeout(20, [&] { timedOut = true; s.terminate(); });
        s.process();
        EXPECT_TRUE(timedOut);
        EXPECT_EQ(std::vector<int>(), r.events);
        EXPECT_EQ(std::vector<int>(), oldCalls.events);
        EXPECT_EQ(row.addNew && !row.removeNew ? 0x1 : -1, epollMask(number));

        if (row.addNew && !row.removeNew) {
            fresh.put("y");
            s.process();
            EXPECT_EQ(std::vector<int>({Scheduler::EV_READ}), r.events);
            s.remove(fresh.rd);
        }
    }
}

TEST(Scheduler, RemovingWhatIsNotRegisteredDoesNothing)
{
    // The handle removed has a number that was never registered, or that
    // was last registered by a handle closed while registered.
    struct { char const * name; bool earlier, fileLivesOn; } const rows[] = {
        {"number never registered", false, false},
        {"earlier handle closed while registered", true, false},
        {"earlier handle closed while registered, its file in a dup", true, true},
    };
    Scheduler & s = Scheduler::instance();
    for (auto const & row : rows) {
        SCOPED_TRACE(row.name);
        Pipe old;
        old.put("x");
        int const number = old.rd.fd();
        std::unique_ptr<Keeper> keeper;
        if (row.fileLivesOn)
            keeper.reset(new Keeper(false, number));
        Recorder oldCalls;
        if (row.earlier)
            s.add(old.rd, oldCalls.cb(), Scheduler::EV_READ);
        old.rd.close();

        Pipe fresh;
        ASSERT_EQ(number, fresh.rd.fd());
        std::string thrown;
        try {
            s.remove(fresh.rd);
        }
        catch (std::exception const & e) {
            thrown = e.what();
        }
        EXPECT_EQ("", thrown);
        // The number registers afresh and hears only of its own descriptor.
        Recorder r;
        s.add(fresh.rd, r.cb(), Scheduler::EV_READ);
        fresh.put("y");
        s.process();
        EXPECT_EQ(std::vector<int>({Scheduler::EV_READ}), r.events);
        EXPECT_EQ(std::vector<int>(), oldCalls.events);
        s.remove(fresh.rd);
    }
}

namespace {

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string word;
    long kib = -1;
    while (status >> word)
        if (word == "VmRSS:")
            status >> kib;
    return kib;
}

} // namespace

TEST(Scheduler, AddOfANumberNotOpenFailsBeforeAnythingGrows)
{
    Scheduler & s = Scheduler::instance();
    for (int number : {1 << 24, INT_MAX}) {
        SCOPED_TRACE(number);
        ASSERT_EQ(-1, ::fcntl(number, F_GETFD));
        long const before = residentKiB();
        Fd notOpen(number);
        EXPECT_EQ(EBADF, errorOf([&] { s.add(notOpen, Recorder().cb(), Scheduler::EV_READ); }));
        EXPECT_LT(residentKiB() - before, 32 * 1024) << "the registration table grew";
    }
}

TEST(Scheduler, FailedAddLeavesTheRegistrationAsItWas)
{
    Scheduler & s = Scheduler::instance();
    // A new registration that epoll refuses (a regular file) keeps nothing:
    // the handle's last copy closes the file.
    int fd;
    {
        Fd file(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
        fd = file.fd();
        ASSERT_GE(fd, 0);
        EXPECT_EQ(EPERM, errorOf([&] { s.add(file, Recorder().cb(), Scheduler::EV_READ); }));
        EXPECT_EQ(-1, epollMask(fd));
    }
    EXPECT_EQ(-1, ::fcntl(fd, F_GETFD));

    // A change that fails keeps the slots as they were, and not the new
    // callback.
    Pipe p;
    int reads = 0;
    s.add(p.rd, [&](Fd const & h, Scheduler::EventId) {
        char c;
        ++reads;
        (void)!::read(h.fd(), &c, 1);
    }, Scheduler::EV_READ);
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watched = token;
    kernel::Watch watch;
    kernel::failNextCtl = ENOMEM;
    EXPECT_EQ(ENOMEM, errorOf([&] {
        s.add(p.rd, [token](Fd const &, Scheduler::EventId) {}, Scheduler::EV_READ | Scheduler::EV_WRITE);
    }));
    token.reset();
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(0x1, epollMask(p.rd.fd()));
    // So does a removal that fails, while a slot is left.
    s.add(p.rd, Recorder().cb(), Scheduler::EV_WRITE);
    kernel::failNextCtl = ENOMEM;
    EXPECT_EQ(ENOMEM, errorOf([&] { s.remove(p.rd, Scheduler::EV_READ); }));
    EXPECT_EQ(0x5, epollMask(p.rd.fd()));
    s.remove(p.rd, Scheduler::EV_WRITE);
    p.put("x");
    s.timeout(1000, [&] { s.terminate(); });  // on the virtual clock: at once when idle
    s.process();
    EXPECT_EQ(1, reads);
    s.remove(p.rd);

    // A closed handle cannot be registered.
    Fd closed(-1);
    EXPECT_EQ(EBADF, errorOf([&] { s.add(closed, Recorder().cb(), Scheduler::EV_READ); }));
}

TEST(Scheduler, AddWithoutEventsRegistersNothing)
{
    Pipe p;
    p.wr = Fd(-1);  // hung up: reported whatever the mask
    Scheduler & s = Scheduler::instance();
    Recorder r;
    for (int mask : {int(Scheduler::EV_NONE), int(Scheduler::EV_HUP | Scheduler::EV_ERR)}) {
        SCOPED_TRACE(mask);
        kernel::Watch watch;
        s.add(p.rd, r.cb(), mask);
        EXPECT_EQ(-1, epollMask(p.rd.fd()));
        s.timeout(20, [&] { s.terminate(); });
        s.process();
        EXPECT_EQ(1u, kernel::waits.size());  // no wake-up for no one
        EXPECT_EQ(std::vector<int>(), r.events);
    }
}

TEST(Scheduler, EverySlotLivesUntilTheDispatchEnds)
{
    int sv[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv));
    Fd a(sv[0]), b(sv[1]);
    ASSERT_EQ(1, ::write(b.fd(), "x", 1));  // a: readable and writable
    Scheduler & s = Scheduler::instance();
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> writeSlot = token;
    s.add(a, [token](Fd const &, Scheduler::EventId) {}, Scheduler::EV_WRITE);
    token.reset();
    bool aliveAfterRemove = false;
    s.add(a, [&](Fd const & h, Scheduler::EventId) {
        s.remove(h, Scheduler::EV_WRITE);
        aliveAfterRemove = !writeSlot.expired();
        s.add(h, Recorder().cb(), Scheduler::EV_READ);  // replaces this very callback
        s.terminate();
    }, Scheduler::EV_READ);
    s.process();
    EXPECT_TRUE(aliveAfterRemove);
    EXPECT_TRUE(writeSlot.expired());
    EXPECT_EQ(0x1, epollMask(a.fd()));
    s.remove(a);
}

namespace {

// Three sockets a, b and c, readable and writable, registered for reading;
// their events come in one batch, in the order of their numbers: a, b, c.
struct Batch
{
    struct End
    {
        Fd mine{-1}, peer{-1};
    };

    Batch()
    {
        for (char name : {'a', 'b', 'c'}) {
            int sv[2];
            EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv));
            ends.push_back({Fd(sv[0]), Fd(sv[1])});
            Scheduler::instance().add(ends.back().mine, call(name), Scheduler::EV_READ);
        }
    }
    ~Batch()
    {
        for (End & e : ends)
            Scheduler::instance().remove(e.mine);
        if (extra)
            Scheduler::instance().remove(extra->rd);
    }

    // Records `name` and reads what is pending, then does `also`.
    Scheduler::GenericCallback<Fd>::Callback call(char name, std::function<void ()> also = {})
    {
        return [this, name, also](Fd const & h, Scheduler::EventId) {
            char buf[8];
            (void)!::read(h.fd(), buf, sizeof(buf));
            calls += name;
            if (also)
                also();
        };
    }

    void ready()
    {
        for (End & e : ends)
            EXPECT_EQ(1, ::write(e.peer.fd(), "x", 1));
    }

    std::vector<End> ends;
    std::unique_ptr<Pipe> extra;
    std::string calls;
};

} // namespace

TEST(Scheduler, EventsOfABatchSeeTheChangesOfTheCallbacksBeforeThem)
{
    Scheduler & s = Scheduler::instance();
    struct Row
    {
        char const * name;
        std::function<void (Batch &)> inA;     // what the callback of a does
        std::function<void (Batch &)> before;  // set-up before the loop
        bool reversed;
        std::string calls;  // over two runs of the loop
        int rebuilds = 0;   // of the epoll set: only for a stale event
    };
    Row const rows[] = {
        {"no change", {}, {}, false, "abc"},
        {"in the order epoll gave them", {}, {}, true, "cba"},
        {"b removed", [&](Batch & b) { s.remove(b.ends[1].mine); }, {}, false, "ac"},
        {"b closed while registered", [&](Batch & b) { b.ends[1].mine.close(); }, {}, false, "ac",
         1},
        {"b's callback replaced",
         [&](Batch & b) { s.add(b.ends[1].mine, b.call('B'), Scheduler::EV_READ); }, {}, false,
         "aBc"},
        {"b removed and its number registered anew by an idle descriptor",
         [&](Batch & b) {
             int const number = b.ends[1].mine.fd();
             s.remove(b.ends[1].mine);
             b.ends[1].mine.close();
             b.extra.reset(new Pipe);
             EXPECT_EQ(number, b.extra->rd.fd());
             s.add(b.extra->rd, b.call('n'), Scheduler::EV_READ);
         },
         {}, false, "ac"},
        {"b's read slot cleared, its write slot left",
         [&](Batch & b) { s.remove(b.ends[1].mine, Scheduler::EV_READ); },
         [&](Batch & b) {
             s.add(b.ends[1].mine, b.call('w', [&s, &b] { s.remove(b.ends[1].mine); }),
                   Scheduler::EV_WRITE);
         },
         false, "awc"},
        {"a timer armed by a runs before b",
         [&](Batch & b) { s.timeout(0, [&b] { b.calls += 't'; }); }, {}, false, "atbc"},
        {"terminate() in a: b and c wait for the next run",
         [&](Batch &) { s.terminate(); }, {}, false, "a|bc"},
    };
    for (Row const & row : rows) {
        SCOPED_TRACE(row.name);
        kernel::Watch watch;
        Batch b;
        s.add(b.ends[0].mine, b.call('a', [&] {
            if (row.inA)
                row.inA(b);
        }), Scheduler::EV_READ);
        if (row.before)
            row.before(b);
        b.ready();
        kernel::order = row.reversed ? -1 : 1;
        int pending = 0;
        for (int run = 0; run < 2 || pending; ++run) {
            if (run == 1)
                b.calls += '|';
            if (run < 2) {
                ++pending;
                s.timeout(50, [&] { --pending; s.terminate(); });
            }
            s.process();
        }
        // The events of the first wait were one batch.
        ASSERT_FALSE(kernel::batches.empty());
        EXPECT_EQ(3, kernel::batches[0]);
        std::string calls = b.calls;
        if (calls.back() == '|')
            calls.pop_back();
        EXPECT_EQ(row.calls, calls);
        EXPECT_EQ(row.rebuilds, kernel::creates);
    }
}

TEST(Scheduler, WaitForTheEarliestDeadline)
{
    struct { velk::MicroTime earliest, now; long long ns; int ms; } const cases[] = {
        {1000500, 1000000, 500000, 1},                 // 0.5 ms ahead
        {1002900, 1000000, 2900000, 3},                // 2.9 ms ahead
        {1003000, 1000000, 3000000, 3},                // whole milliseconds stay
        {1000001, 1000000, 1000, 1},                   // 1 us ahead: no busy poll
        {1000000, 1000000, 0, 0},                      // due now
        {999000, 1000000, 0, 0},                       // overdue
        {1000000 + 5000000000ull, 1000000, 5000000000000ll, 5000000},
        // Beyond an int of milliseconds: waited for in steps.
        {1000000 + 1000ull * INT_MAX + 5000000, 1000000, 1000000ll * INT_MAX, INT_MAX},
        {~0ull, 0, 1000000ll * INT_MAX, INT_MAX},
    };
    for (auto const & c : cases) {
        SCOPED_TRACE(c.earliest - c.now);
        struct timespec ts = velk::detail::schedulerWait(c.earliest, c.now);
        EXPECT_EQ(c.ns, ts.tv_sec * 1000000000ll + ts.tv_nsec);
        EXPECT_LT(ts.tv_nsec, 1000000000);
        EXPECT_EQ(c.ms, velk::detail::schedulerWaitMs(c.earliest, c.now));
    }
}

TEST(Scheduler, WithoutTimersTheWaitHasNoLimit)
{
    kernel::Watch watch(false);
    Pipe p;
    p.put("x");
    Recorder r;
    Scheduler::instance().add(p.rd, r.cb(), Scheduler::EV_READ);
    Scheduler::instance().process();
    Scheduler::instance().remove(p.rd);
    ASSERT_EQ(1u, kernel::waits.size());
    EXPECT_FALSE(kernel::waits[0].limited);
}

TEST(Scheduler, OneExactWaitPerDeadline)
{
    kernel::Watch watch;
    Scheduler & s = Scheduler::instance();
    velk::MicroTime armed = 0, ran = 0;
    armed = kernel::clock;
    s.timeout(20, [&] { ran = kernel::clock; s.terminate(); });
    s.process();
    ASSERT_EQ(1u, kernel::waits.size());
    EXPECT_TRUE(kernel::waits[0].exact);
    // The clock was read once when arming and once when the loop started.
    EXPECT_EQ(20000000 - 1000, kernel::waits[0].ns);
    EXPECT_GE(ran, armed + 20000);
}

TEST(Scheduler, DeadlinesAreMillisecondsFromNowIn64Bits)
{
    struct { unsigned long ms; long long ns; } const cases[] = {
        {5000000, 5000000000000ll - 1000},  // past 2^32 microseconds
        {4294968, 4294968000000ll - 1000},  // past 2^32 microseconds by a little
    };
    for (auto const & c : cases) {
        SCOPED_TRACE(c.ms);
        kernel::Watch watch;
        bool ran = false;
        Scheduler::instance().timeout(c.ms, [&] { ran = true; Scheduler::instance().terminate(); });
        Scheduler::instance().process();
        ASSERT_EQ(1u, kernel::waits.size());
        EXPECT_EQ(c.ns, kernel::waits[0].ns);
        EXPECT_TRUE(ran);
    }
}

TEST(Scheduler, TimerDueExactlyNowRunsInThisPass)
{
    kernel::Watch watch(true, 0);  // a clock that stands still
    bool ran = false;
    Scheduler::instance().timeout(0, [&] { ran = true; Scheduler::instance().terminate(); });
    Scheduler::instance().process();
    EXPECT_TRUE(ran);
    EXPECT_EQ(0u, kernel::waits.size());
}

TEST(Scheduler, TimerArmedForNowByATimerIsNotSleptFor)
{
    kernel::Watch watch;
    Scheduler & s = Scheduler::instance();
    int fired = 0;
    boost::function<void ()> again = [&] {
        if (++fired < 100)
            s.timeout(0, again);
        else
            s.terminate();
    };
    s.timeout(0, again);
    s.process();
    EXPECT_EQ(100, fired);
    for (kernel::Wait const & w : kernel::waits)
        EXPECT_EQ(0, w.ns);
    // Due by the reading its arming took, it runs without a poll between.
    EXPECT_LE(kernel::waits.size(), 10u);
}

TEST(Scheduler, TerminateInATimerLetsTheOtherDueTimersRun)
{
    kernel::Watch watch;
    Scheduler & s = Scheduler::instance();
    int ran = 0;
    s.timeout(0, [&] { ++ran; s.terminate(); });
    s.timeout(0, [&] { ++ran; s.terminate(); });
    s.timeout(0, [&] { ++ran; s.terminate(); });
    s.process();
    EXPECT_EQ(3, ran);
    EXPECT_EQ(0u, kernel::waits.size());  // and no wait after them
}

TEST(Scheduler, TimersRunInDeadlineOrderAndNeverEarly)
{
    kernel::Watch watch(true, 0);
    Scheduler & s = Scheduler::instance();
    // More timers than one chunk of callbacks holds, some armed while
    // others run.
    std::uint64_t x = 12345;
    auto next = [&] { x = x * 6364136223846793005ull + 1442695040888963407ull; return x >> 33; };
    std::vector<velk::MicroTime> deadlines;
    std::size_t early = 0;
    int left = 0;
    std::function<void (unsigned long)> arm = [&](unsigned long ms) {
        velk::MicroTime const deadline = kernel::clock + ms * 1000;
        ++left;
        s.timeout(ms, [&, deadline] {
            if (kernel::clock < deadline)
                ++early;
            deadlines.push_back(deadline);
            if (deadlines.size() % 7 == 0)
                arm(next() % 300);
            if (--left == 0)
                s.terminate();
        });
    };
    for (int i = 0; i < 9000; ++i)
        arm(next() % 1000);
    s.process();
    EXPECT_EQ(0, left);
    EXPECT_EQ(0u, early);
    EXPECT_TRUE(std::is_sorted(deadlines.begin(), deadlines.end()));
    EXPECT_LE(kernel::waits.size(), 1300u);  // one per distinct deadline at most
}

TEST(Scheduler, TimersRunWithinTheirWindowsAndShareWakeUps)
{
    struct Timer
    {
        unsigned long ms;
        long long accuracy;  // in microseconds; -1: the scheduler's default
    };
    struct Row
    {
        char const * name;
        std::vector<Timer> timers;
        velk::MicroTime defaultAccuracy;
        std::size_t waits;  // 0: not checked
    };
    std::vector<Timer> many;
    std::uint64_t x = 99;
    auto next = [&] { x = x * 6364136223846793005ull + 1442695040888963407ull; return x >> 33; };
    long long const accuracies[] = {0, 500, 1000, 5000, 20000, -1};
    for (int i = 0; i < 3000; ++i)
        many.push_back({next() % 1000, accuracies[next() % 6]});
    Row const rows[] = {
        {"exact by default", {{10, -1}, {12, -1}, {13, -1}}, 0, 3},
        {"overlapping windows share a wake-up", {{10, 5000}, {12, 0}, {13, 5000}}, 0, 2},
        {"the default accuracy", {{10, -1}, {12, -1}, {13, -1}}, 5000, 1},
        {"a later timer with a narrow window ends the wait", {{10, 100000}, {50, 0}}, 0, 1},
        {"a wake-up serves a window behind one not yet open",
         {{60, 0}, {70, 0}, {20, 200000}}, 0, 2},
        {"many, mixed", many, 1000, 0},
    };
    Scheduler & s = Scheduler::instance();
    for (Row const & row : rows) {
        SCOPED_TRACE(row.name);
        kernel::Watch watch(true, 0);
        s.timerAccuracy(row.defaultAccuracy);
        velk::MicroTime const armed = kernel::clock;
        std::vector<velk::MicroTime> ran(row.timers.size(), 0);
        std::size_t left = row.timers.size();
        for (std::size_t i = 0; i < row.timers.size(); ++i) {
            auto cb = [&, i] {
                ran[i] = kernel::clock;
                if (--left == 0)
                    s.terminate();
            };
            if (row.timers[i].accuracy < 0)
                s.timeout(row.timers[i].ms, cb);
            else
                s.timeout(row.timers[i].ms, cb, velk::MicroTime(row.timers[i].accuracy));
        }
        s.process();
        s.timerAccuracy(0);
        ASSERT_EQ(0u, left);
        std::vector<velk::MicroTime> wakeUps(ran);
        std::sort(wakeUps.begin(), wakeUps.end());
        std::size_t faults = 0;
        for (std::size_t i = 0; i < row.timers.size() && faults < 5; ++i) {
            Timer const & t = row.timers[i];
            velk::MicroTime const deadline = armed + t.ms * 1000;
            velk::MicroTime const latest =
                deadline + velk::MicroTime(t.accuracy < 0 ? row.defaultAccuracy : t.accuracy);
            // The first wake-up at or after its deadline runs it.
            velk::MicroTime const first = *std::lower_bound(wakeUps.begin(), wakeUps.end(), deadline);
            if (ran[i] < deadline || ran[i] > latest || ran[i] != first) {
                ++faults;
                ADD_FAILURE() << "timer " << i << " (" << t.ms << " ms, accuracy " << t.accuracy
                              << ") ran at +" << ran[i] - armed << " us, window ["
                              << deadline - armed << ", " << latest - armed
                              << "], first wake-up in it +" << first - armed;
            }
        }
        if (row.waits) {
            EXPECT_EQ(row.waits, kernel::waits.size());
        }
    }
}

// Timers with an accuracy, armed up front, from callbacks (into the very
// bucket being run, too), far ahead and near, exact ones among them, over
// several rounds of the wheel: each runs once, never before its deadline nor
// after its window, and at the first wake-up at or after its deadline.
TEST(Scheduler, TimersWithAccuracyKeepTheirWindowsWhoeverArmsThem)
{
    kernel::Watch watch(true, 0);
    Scheduler & s = Scheduler::instance();
    std::uint64_t x = 7;
    auto next = [&] { x = x * 6364136223846793005ull + 1442695040888963407ull; return x >> 33; };
    struct Armed
    {
        velk::MicroTime deadline, latest, ran;
        int runs;
    };
    std::vector<Armed> timers;
    timers.reserve(20000);
    std::size_t left = 0;
    std::function<void (unsigned long, velk::MicroTime, int)> arm =
        [&](unsigned long ms, velk::MicroTime accuracy, int depth) {
            std::size_t const i = timers.size();
            timers.push_back({kernel::clock + ms * 1000, kernel::clock + ms * 1000 + accuracy, 0, 0});
            ++left;
            s.timeout(ms, [&, i, depth] {
                Armed & t = timers[i];
                t.ran = kernel::clock;
                ++t.runs;
                if (depth < 6) {
                    switch (next() % 4) {
                    case 0:  // due at once, in the bucket being run
                        arm(0, 200 + next() % 2000, depth + 1);
                        break;
                    case 1:  // near, within the wheel
                        arm(next() % 1500, next() % 3000, depth + 1);
                        break;
                    case 2:  // beyond the wheel
                        arm(2000 + next() % 3000, 1 + next() % 50000, depth + 1);
                        break;
                    default:  // exact
                        arm(next() % 300, 0, depth + 1);
                    }
                }
                if (--left == 0)
                    s.terminate();
            }, accuracy);
        };
    for (int i = 0; i < 2000; ++i)
        arm(next() % 1000, next() % 4 ? 1000 : next() % 20000, 0);
    for (int i = 0; i < 100; ++i)
        arm(next() % 6000, next() % 2 ? 0 : 500000, 0);
    s.process();
    ASSERT_EQ(0u, left);
    std::vector<velk::MicroTime> wakeUps;
    for (Armed const & t : timers)
        wakeUps.push_back(t.ran);
    std::sort(wakeUps.begin(), wakeUps.end());
    std::size_t faults = 0;
    for (std::size_t i = 0; i < timers.size() && faults < 5; ++i) {
        Armed const & t = timers[i];
        velk::MicroTime const first = *std::lower_bound(wakeUps.begin(), wakeUps.end(), t.deadline);
        if (t.runs != 1 || t.ran < t.deadline || t.ran > t.latest || t.ran != first) {
            ++faults;
            ADD_FAILURE() << "timer " << i << " ran " << t.runs << " times, at " << t.ran
                          << ", window [" << t.deadline << ", " << t.latest
                          << "], first wake-up in it " << first;
        }
    }
    EXPECT_GT(timers.size(), 4000u);
    EXPECT_GT(wakeUps.back() - wakeUps.front(), 10000000u);  // some rounds of the wheel
}

TEST(Scheduler, TimerWithAccuracyAWholeWheelAheadKeepsOutOfTheFirstBucket)
{
    kernel::Watch watch(true, 0);
    Scheduler & s = Scheduler::instance();
    // The wheel's buckets are 128 us; 2097 ms from 200 us into a bucket is
    // 16384 buckets on, where the first bucket's place comes round again.
    kernel::clock = kernel::clock / 128 * 128;
    velk::MicroTime const start = kernel::clock;
    std::vector<velk::MicroTime> ran(3, 0);
    std::size_t left = 3;
    auto cb = [&](int i) {
        return [&, i] {
            ran[i] = kernel::clock;
            if (--left == 0)
                s.terminate();
        };
    };
    s.timeout(0, cb(0), 1000);
    kernel::clock = start + 200;
    s.timeout(2097, cb(1), 1000);
    s.timeout(100, cb(2), 1000);
    s.process();
    ASSERT_EQ(0u, left);
    EXPECT_LE(ran[0], start + 1000);
    EXPECT_GE(ran[1], start + 200 + 2097000);
    EXPECT_LE(ran[1], start + 200 + 2098000);
    EXPECT_GE(ran[2], start + 200 + 100000);
    EXPECT_LE(ran[2], start + 200 + 101000);
}

TEST(Scheduler, ThrowingTimerWithAccuracyPutsBackItselfAndTheRestOfItsBucket)
{
    kernel::Watch watch(true, 0);
    Scheduler & s = Scheduler::instance();
    // One bucket's worth of timers, more than one block of them, due
    // together; one throws the first time it runs.
    std::vector<int> runs(20, 0), order;
    for (int i = 0; i < 20; ++i)
        s.timeout(5, [&, i] {
            order.push_back(i);
            if (++runs[i] == 1 && i == 4)
                throw std::runtime_error("fifth");
            if (std::count(runs.begin(), runs.end(), 0) == 0)
                s.terminate();
        }, 1000);
    EXPECT_THROW(s.process(), std::runtime_error);
    // The exception left at once: no timer ran after the one that threw.
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(4, order.back());
    s.process();
    std::vector<int> expected(20, 1);
    expected[4] = 2;
    EXPECT_EQ(expected, runs);
}

TEST(Scheduler, TimersThatACallbackMakesDueDoNotStarveTheDescriptors)
{
    // Each reading moves the clock on: a timer re-armed for now is due by
    // the reading its own arming took.
    kernel::Watch watch(true, 1);
    Scheduler & s = Scheduler::instance();
    Pipe p;
    p.put("x");
    int fired = 0, firedAtEvent = -1;
    boost::function<void ()> again = [&] {
        if (++fired < 100000 && firedAtEvent < 0)
            s.timeout(0, again);
        else
            s.terminate();
    };
    s.add(p.rd, [&](Fd const & h, Scheduler::EventId) {
        firedAtEvent = fired;
        s.remove(h);
    }, Scheduler::EV_READ);
    s.timeout(0, again);
    s.process();
    EXPECT_GE(firedAtEvent, 0) << "the descriptor was never served";
    EXPECT_LE(firedAtEvent, 1000);
    // And between polls, more than one timer ran.
    EXPECT_LE(kernel::waits.size(), std::size_t(fired / 10 + 2));
}

TEST(Scheduler, TimerArmedByADescriptorCallbackEndsALongerWait)
{
    kernel::Watch watch(true, 0);
    Scheduler & s = Scheduler::instance();
    Pipe p;
    p.put("x");
    velk::MicroTime const armed = kernel::clock;
    velk::MicroTime ran = 0;
    bool late = false;
    s.timeout(100, [&] { late = true; s.terminate(); });
    s.add(p.rd, [&](Fd const & h, Scheduler::EventId) {
        s.remove(h);
        s.timeout(1, [&] { ran = kernel::clock; }, 500);
    }, Scheduler::EV_READ);
    s.process();
    EXPECT_TRUE(late);
    EXPECT_GE(ran, armed + 1000);
    EXPECT_LE(ran, armed + 1500);
}

namespace {

// Both leave the scheduler changed for good (a timer pending, the fallback
// chosen): each runs in a process of its own and exits with its verdict.

int farDeadlinesSaturate()
{
    kernel::Watch watch;
    Scheduler & s = Scheduler::instance();
    bool ran = false;
    s.timeout(ULONG_MAX, [&] { ran = true; });
    s.timeout(ULONG_MAX / 1000 + 1, [&] { ran = true; });
    s.timeout(10, [&] { s.terminate(); });
    s.process();
    std::fprintf(stderr, "far timers %s\n", ran ? "ran" : "pending");
    return ran ? 1 : 0;
}

int millisecondWaitsRoundedUp()
{
    kernel::Watch watch;
    kernel::noExactWait = true;
    Scheduler & s = Scheduler::instance();
    std::vector<std::string> faults;
    velk::MicroTime const armed = kernel::clock;
    s.timeout(20, [&] {
        if (kernel::clock < armed + 20000)
            faults.push_back("ran early");
        s.terminate();
    });
    s.process();
    if (kernel::waits.size() != 1 || kernel::waits[0].exact || kernel::waits[0].ns != 20000000)
        faults.push_back("not one wait of 20 ms");
    // A timer armed for now by a timer is not slept for either.
    kernel::waits.clear();
    int fired = 0;
    boost::function<void ()> again = [&] {
        if (++fired < 50)
            s.timeout(0, again);
        else
            s.terminate();
    };
    s.timeout(0, again);
    s.process();
    for (kernel::Wait const & w : kernel::waits)
        if (w.ns != 0)
            faults.push_back("slept for a due timer");
    for (std::string const & f : faults)
        std::fprintf(stderr, "%s\n", f.c_str());
    std::fprintf(stderr, "fallback %s\n", faults.empty() ? "ok" : "faulty");
    return faults.empty() ? 0 : 1;
}

} // namespace

TEST(Scheduler, FarDeadlinesSaturate)
{
    EXPECT_EXIT(std::_Exit(farDeadlinesSaturate()), ::testing::ExitedWithCode(0),
                "far timers pending");
}

TEST(Scheduler, WithoutTheNanosecondWaitMillisecondsRoundedUp)
{
    EXPECT_EXIT(std::_Exit(millisecondWaitsRoundedUp()), ::testing::ExitedWithCode(0),
                "fallback ok");
}

namespace {

// Makes the nanosecond wait fail with EPERM for this process and its
// children, as the seccomp profiles of container runtimes do for calls they
// predate. False where seccomp filters cannot be installed.
bool refuseExactWait()
{
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_epoll_pwait2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {sizeof(filter) / sizeof(filter[0]), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
           && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

int refusedExactWaitFallsBack()
{
    if (!refuseExactWait())
        return 77;
    kernel::Watch watch(false);
    Scheduler & s = Scheduler::instance();
    int ran = 0;
    std::string faults;
    try {
        s.timeout(5, [&] { ++ran; s.terminate(); });
        s.process();
        std::size_t const first = kernel::waits.size();
        s.timeout(5, [&] { ++ran; s.terminate(); });
        s.process();
        int exact = 0;
        for (kernel::Wait const & w : kernel::waits)
            exact += w.exact;
        if (exact != 1)
            faults += " the nanosecond wait tried " + std::to_string(exact) + " times;";
        if (kernel::waits.size() == first || first < 2)
            faults += " no millisecond waits;";
    }
    catch (std::exception const & e) {
        faults += std::string(" process() threw: ") + e.what() + ";";
    }
    if (ran != 2)
        faults += " " + std::to_string(ran) + " of 2 timers ran;";
    std::fprintf(stderr, "refused wait: %s\n", faults.empty() ? "fallback ok" : faults.c_str());
    return faults.empty() ? 0 : 1;
}

} // namespace

TEST(Scheduler, RefusedNanosecondWaitFallsBackOnce)
{
    pid_t const probe = ::fork();
    if (probe == 0)
        std::_Exit(refuseExactWait() ? 0 : 1);
    int status = 0;
    ASSERT_EQ(probe, ::waitpid(probe, &status, 0));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        GTEST_SKIP() << "seccomp filters cannot be installed here";
    EXPECT_EXIT(std::_Exit(refusedExactWaitFallsBack()), ::testing::ExitedWithCode(0),
                "refused wait: fallback ok");
}

TEST(Scheduler, ClockStepsDoNotMoveTheDeadlines)
{
    struct { char const * name; std::int64_t step; } const rows[] = {
        {"wall clock an hour ahead", 3600000000ll},
        {"wall clock an hour back", -3600000000ll},
    };
    Scheduler & s = Scheduler::instance();
    for (auto const & row : rows) {
        SCOPED_TRACE(row.name);
        kernel::Watch watch;
        velk::MicroTime const armed = kernel::clock;
        velk::MicroTime ran = 0;
        s.timeout(5000, [&] { ran = kernel::clock; s.terminate(); });
        kernel::wallOffset += row.step;
        // now() stays the wall clock: a time stamp.
        velk::MicroTime const monotonic = kernel::clock;
        EXPECT_EQ(monotonic + velk::MicroTime(row.step), velk::now());
        s.process();
        EXPECT_GE(ran, armed + 5000000) << "ran early";
        EXPECT_LE(ran, armed + 5000000 + 100) << "ran late";
    }
}

TEST(Scheduler, DueTimersRunInOnePassBeforeTheWait)
{
    Pipe p;
    p.put("x");
    std::vector<std::string> order;
    Scheduler & s = Scheduler::instance();
    s.timeout(0, [&] { order.push_back("a"); });
    s.timeout(0, [&] { order.push_back("b"); });
    // Let both deadlines pass before the loop reads the clock.
    ::usleep(2000);
    s.add(p.rd, [&](Fd const &, Scheduler::EventId) {
        order.push_back("fd");
        s.terminate();
    }, Scheduler::EV_READ);
    s.process();
    s.remove(p.rd);
    ASSERT_EQ(3u, order.size());
    EXPECT_EQ("fd", order[2]);
}

TEST(Scheduler, ThrowingTimerRunsAgainOnNextProcess)
{
    Scheduler & s = Scheduler::instance();
    int runs = 0;
    s.timeout(0, [&] {
        if (++runs == 1)
            throw std::runtime_error("first");
        s.terminate();
    });
    EXPECT_THROW(s.process(), std::runtime_error);
    s.process();
    EXPECT_EQ(2, runs);
}

TEST(Scheduler, TimerCallbackMayScheduleManyTimers)
{
    Scheduler & s = Scheduler::instance();
    int fired = 0;
    boost::function<void ()> spawn = [&] {
        ++fired;
        // Enough new timers to move the queue's storage several times.
        if (fired == 1)
            for (int i = 0; i < 1000; ++i)
                s.timeout(0, spawn);
        if (fired == 1001)
            s.terminate();
    };
    s.timeout(0, spawn);
    s.process();
    EXPECT_EQ(1001, fired);
}

TEST(Scheduler, TerminateBeforeProcessHasNoEffect)
{
    Scheduler & s = Scheduler::instance();
    s.terminate();
    bool ran = false;
    s.timeout(1, [&] { ran = true; s.terminate(); });
    s.process();
    EXPECT_TRUE(ran);
}

namespace {
    volatile sig_atomic_t interrupts = 0;
    bool terminateFromHandler = false;
    void onAlarm(int)
    {
        ++interrupts;
        if (terminateFromHandler)
            Scheduler::instance().terminate();
    }

    void armAlarm(int ms)
    {
        struct sigaction sa = {};
        sa.sa_handler = onAlarm;  // no SA_RESTART: the wait fails with EINTR
        sigaction(SIGALRM, &sa, nullptr);
        struct itimerval it = {};
        it.it_value.tv_usec = ms * 1000;
        setitimer(ITIMER_REAL, &it, nullptr);
    }
}

TEST(Scheduler, InterruptedWaitGoesOn)
{
    Scheduler & s = Scheduler::instance();
    interrupts = 0;
    terminateFromHandler = false;
    bool done = false;
    armAlarm(20);
    s.timeout(300, [&] { done = true; s.terminate(); });
    EXPECT_NO_THROW(s.process());
    EXPECT_TRUE(done);
    EXPECT_EQ(1, interrupts);
    signal(SIGALRM, SIG_DFL);
}

TEST(Scheduler, SignalHandlerCanTerminate)
{
    Scheduler & s = Scheduler::instance();
    interrupts = 0;
    terminateFromHandler = true;
    // Block the wait for long; only the handler can end this process().
    Pipe idle;
    s.add(idle.rd, Recorder().cb(), Scheduler::EV_READ);
    armAlarm(20);
    EXPECT_NO_THROW(s.process());
    EXPECT_EQ(1, interrupts);
    s.remove(idle.rd);
    signal(SIGALRM, SIG_DFL);
}
