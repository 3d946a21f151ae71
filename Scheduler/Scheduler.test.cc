#include "Scheduler/Scheduler.hh"

#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>
#include <gtest/gtest.h>

using velk::Scheduler;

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

} // namespace

TEST(Scheduler, ReadableWithHangUpIsOneReadCall)
{
    Pipe p;
    p.put("x");
    p.wr = Fd(-1);  // last handle of the write end: closes it
    Recorder r;
    Scheduler::instance().add(p.rd, r.cb(), Scheduler::EV_ALL);
    Scheduler::instance().process();
    Scheduler::instance().remove(p.rd);
    EXPECT_EQ(std::vector<int>({Scheduler::EV_READ | Scheduler::EV_HUP}), r.events);
}

TEST(Scheduler, HangUpAloneCallsEverySlot)
{
    Pipe p;
    p.wr = Fd(-1);
    Recorder r;
    Scheduler::instance().add(p.rd, r.cb(), Scheduler::EV_ALL);
    Scheduler::instance().process();
    Scheduler::instance().remove(p.rd);
    EXPECT_EQ(std::vector<int>(3, Scheduler::EV_HUP), r.events);
}

TEST(Scheduler, ErrorIsAddedToTheWriteEvent)
{
    Pipe p;
    p.rd = Fd(-1);  // a write end without reader reports EPOLLOUT | EPOLLERR
    Recorder r;
    Scheduler::instance().add(p.wr, r.cb(), Scheduler::EV_WRITE);
    Scheduler::instance().process();
    Scheduler::instance().remove(p.wr);
    EXPECT_EQ(std::vector<int>({Scheduler::EV_WRITE | Scheduler::EV_ERR}), r.events);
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

    s.remove(a, Scheduler::EV_WRITE);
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

TEST(Scheduler, WaitRounding)
{
    struct { velk::MicroTime earliest, now; int wait; } const cases[] = {
        {1000500, 1000000, 0},        // 0.5 ms ahead
        {1002900, 1000000, 2},        // 2.9 ms ahead
        {1000000, 1000000, 0},        // due now
        {999000, 1000000, 0},         // overdue
        {1000000 + 5000000000ull, 1000000, 5000000},
        {1000000 + 1000ull * INT_MAX + 5000000, 1000000, INT_MAX},
    };
    for (auto const & c : cases)
        EXPECT_EQ(c.wait, velk::detail::schedulerWait(c.earliest, c.now)) << c.earliest - c.now;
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
