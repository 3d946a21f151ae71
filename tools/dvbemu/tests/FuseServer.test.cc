// SPDX-License-Identifier: BSD-2-Clause
#include "tools/dvbemu/FuseServer.hh"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include "Utils/Exception.hh"
#include "tools/dvbemu/Sandbox.hh"
#include "tools/dvbemu/tests/TestStream.hh"

using namespace velk::dvbemu;
using namespace velk::dvbemu::test;

namespace {

// What poll(2) shows of the driver's POLLIN|POLLRDNORM|POLLPRI for the events asked.
constexpr short readable = POLLIN | POLLPRI;

// Moves the test process into the private namespace once and remembers the outcome: the static
// initializer runs at the first call, and later calls return the same string. An empty string
// means success; otherwise it is the text SetUp gives as the reason to skip.
std::string namespaceError()
{
    static std::string error = [] {
        try {
            enterPrivateNamespace();
            return std::string();
        } catch (std::exception const & e) {
            return std::string(e.what());
        }
    }();
    return error;
}

// Runs the file system in a child process, mounted on a directory of this
// test's private mount namespace; the test makes its system calls on it.
class MountedAdapter : public ::testing::Test
{
protected:
    // Both skips come before anything is created. TearDown still runs after a skip, and finds
    // server at -1 and dir empty, so it has nothing to undo.
    void SetUp() override
    {
        if (std::string error = namespaceError(); !error.empty())
            GTEST_SKIP() << error;
        if (access("/dev/fuse", R_OK | W_OK) != 0)
            GTEST_SKIP() << "/dev/fuse cannot be opened";
        char tmpl[] = "/tmp/dvbemu-fs-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir = tmpl;
        // ready carries the child's mount result to the test; control carries no data, and closing
        // its write end tells the child to finish.
        int ready[2], control[2];
        ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(control, O_CLOEXEC), 0);
        server = fork();
        ASSERT_GE(server, 0);
        // serve never returns, so the child cannot fall through into the test body or the rest of
        // the test run.
        if (server == 0) {
            close(ready[0]);
            close(control[1]);
            serve(ready[1], control[0]);
        }
        // Without this close the read below would never see end of file if the child died before
        // reporting.
        close(ready[1]);
        close(control[0]);
        stop = control[1];
        char status[256] = {};
        // One byte means mounted. An error text is longer, so n differs from 1 and the text is
        // shown; n is 0 when the child died silently. The last byte of status stays zero and ends
        // the string.
        ssize_t n = ::read(ready[0], status, sizeof status - 1);
        close(ready[0]);
        ASSERT_EQ(n, 1) << "server: " << status;
    }

    void TearDown() override
    {
        if (server > 0) {
            // Detaching takes the mount out of the tree even while descriptors on it are open.
            umount2(dir.c_str(), MNT_DETACH);
            // This must come before waitpid: the hangup on control is what ends the child's loop
            // if the unmount has not already done so.
            close(stop);
            int status = 0;
            waitpid(server, &status, 0);
            // A failed mount exits with 1 and a crash ends by signal, so either fails the test
            // even if its own checks passed.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        if (!dir.empty())
            rmdir(dir.c_str());
    }

    // The child's single-threaded loop: wait for a request, a filter deadline or the end of
    // control, then process, expire and dispatch. It leaves only through _exit, which skips the
    // exit handlers inherited from the test process.
    [[noreturn]] void serve(int ready, int control)
    {
        Demux demux;
        FuseServer::Options options;
        options.uid = geteuid();
        options.gid = getegid();
        FuseServer fs(demux, options);
        try {
            fs.mount(dir);
        } catch (std::exception const & e) {
            std::string msg = e.what();
            (void)!::write(ready, msg.data(), msg.size());
            _exit(1);
        }
        (void)!::write(ready, "1", 1);
        close(ready);
        while (!fs.ended()) {
            int timeout = -1;
            auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch()).count();
            // With a deadline at 5100 and now at 5000 the poll waits 100 ms. One already past, say
            // 4990, gives 0: a negative timeout would make poll wait without limit.
            if (auto d = demux.nextDeadline())
                timeout = int(std::max<long long>(0, (long long)*d - now));
            pollfd fds[2] = {{fs.fd(), POLLIN, 0}, {control, POLLIN, 0}};
            poll(fds, 2, timeout);
            // Nothing is ever written to control, so any event is the hangup after the test closed
            // its end; poll reports that whatever events were asked for.
            if (fds[1].revents)
                break;
            if (fds[0].revents)
                fs.process();
            // The clock is read again because poll may have slept up to the deadline; the earlier
            // value would leave the filter unexpired.
            demux.expire(std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch()).count()));
            fs.dispatch();
        }
        _exit(0);
    }

    std::string path(char const * name) const { return dir + "/" + name; }

    // Opens a node for reading as user `uid` (another one: no groups, gid
    // `uid`): 0 or the errno; 255 when the switch failed.
    int openAs(uid_t uid, char const * name)
    {
        pid_t child = fork();
        if (child == 0) {
            // Groups and gid go first: once setuid has given up root, the process may no longer
            // change them.
            if (uid != geteuid() && (setgroups(0, nullptr) || setgid(uid) || setuid(uid)))
                _exit(255);
            int fd = ::open(path(name).c_str(), O_RDONLY | O_NONBLOCK);
            // The errno travels as the exit status, which holds 8 bits; EACCES fits.
            _exit(fd >= 0 ? 0 : errno);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
            return 255;
        return WEXITSTATUS(status);
    }

    // The check is an EXPECT because ASSERT macros need a void function; on failure the caller
    // gets -1.
    int openDemux(int flags = O_RDONLY | O_NONBLOCK)
    {
        int fd = ::open(path("demux0").c_str(), flags);
        EXPECT_GE(fd, 0) << std::strerror(errno);
        return fd;
    }

    // The PID 500 matches the packetizer's. With DMX_IMMEDIATE_START in flags the filter runs at
    // once, without a DMX_START.
    int openSectionFilter(std::uint8_t tableId = 0x3E, std::uint32_t flags = DMX_IMMEDIATE_START,
                      int openFlags = O_RDONLY | O_NONBLOCK)
    {
        int fd = openDemux(openFlags);
        auto p = test::sectionFilter(500, tableId, flags);
        EXPECT_EQ(ioctl(fd, DMX_SET_FILTER, &p), 0) << std::strerror(errno);
        return fd;
    }

    // Writes into dvr0, which feeds the demux from memory as long as it is open.
    void play(Bytes const & ts)
    {
        // Opened at the first call and kept, so later calls continue on the same open file.
        if (writer < 0)
            writer = ::open(path("dvr0").c_str(), O_WRONLY);
        ASSERT_GE(writer, 0) << std::strerror(errno);
        ASSERT_EQ(::write(writer, ts.data(), ts.size()), ssize_t(ts.size()));
    }

    // Makes exactly one read(2), so the size of the result shows where the driver ended it. An
    // error gives no bytes and its errno in err; a success sets err to 0, so an empty result with
    // err 0 is end of file.
    Bytes readOnce(int fd, std::size_t count = 4096, int * err = nullptr)
    {
        Bytes buf(count);
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (err)
            *err = n < 0 ? errno : 0;
        buf.resize(n < 0 ? 0 : std::size_t(n));
        return buf;
    }

    // POLLOUT is asked for too, so that a test can show that a reader is never writable. POLLERR
    // needs no asking. Returns -1 if poll itself fails.
    short pollMask(int fd, int timeoutMs = 0)
    {
        pollfd p = {fd, short(POLLIN | POLLPRI | POLLOUT), 0};
        return ::poll(&p, 1, timeoutMs) < 0 ? -1 : p.revents;
    }

    std::string dir;
    pid_t server = -1;
    int stop = -1;
    int writer = -1;
    Packetizer packetizer{500};
};

// Does nothing, but has to be installed: SIGALRM's default action would kill the process, and an
// ignored signal would not interrupt a read.
void onAlarm(int) {}

} // namespace

// The nodes are regular files, not character devices, and there is no frontend.
TEST_F(MountedAdapter, DeviceNodes)
{
    struct stat st;
    for (char const * name : {"demux0", "dvr0"}) {
        ASSERT_EQ(stat(path(name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISREG(st.st_mode));
    }
    EXPECT_NE(stat(path("frontend0").c_str(), &st), 0);
    EXPECT_EQ(errno, ENOENT);
}

// The nodes are the user's, mode 0660, and the kernel holds others to it,
// as a real adapter's nodes refuse users outside their owner and group.
TEST_F(MountedAdapter, NodesRefuseOtherUsers)
{
    struct stat st;
    for (char const * name : {"demux0", "dvr0"}) {
        ASSERT_EQ(stat(path(name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, 0660u) << name;
        EXPECT_EQ(st.st_uid, geteuid()) << name;
    }
    if (geteuid() != 0)
        GTEST_SKIP() << "trying another user needs root";
    // This user is neither the owner nor in the group, so the last digit of 0660 applies and
    // grants nothing.
    for (char const * name : {"demux0", "dvr0"})
        EXPECT_EQ(openAs(65534, name), EACCES) << name;
}

// chmod and chown change the nodes, as on device nodes, and the new
// owner and mode are the ones enforced.
TEST_F(MountedAdapter, ChmodAndChownChangeTheNodes)
{
    struct stat st;
    ASSERT_EQ(chmod(path("demux0").c_str(), 0604), 0) << std::strerror(errno);
    ASSERT_EQ(stat(path("demux0").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode, S_IFREG | 0604);
    ASSERT_EQ(stat(path("dvr0").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u) << "dvr0 keeps its mode";
    if (geteuid() != 0) {
        EXPECT_EQ(openAs(geteuid(), "demux0"), EACCES) << "the owner may not read now";
        GTEST_SKIP() << "changing the owner needs root";
    }
    // The final 4 of the mode grants reading to the same user that 0660 kept out.
    EXPECT_EQ(openAs(65534, "demux0"), 0) << "others may read now";
    ASSERT_EQ(chown(path("dvr0").c_str(), 65534, 65533), 0) << std::strerror(errno);
    ASSERT_EQ(stat(path("dvr0").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65533u);
    // openAs also sets the gid to 65534, which is not the node's group 65533, so only the owner
    // bits can let this user in. User 65532 matches neither and is refused.
    EXPECT_EQ(openAs(65534, "dvr0"), 0) << "the new owner may read";
    EXPECT_EQ(openAs(65532, "dvr0"), EACCES);
}

TEST_F(MountedAdapter, EachReadIsOneSection)
{
    int fd = openSectionFilter();
    // With no section buffered, a non-blocking read must fail rather than return 0, which would
    // look like end of file.
    Bytes none(16);
    EXPECT_EQ(::read(fd, none.data(), none.size()), -1);
    EXPECT_EQ(errno, EAGAIN);
    std::vector<Bytes> sections = {sectionOfSize(0x3E, 16, 1), sectionOfSize(0x3E, 4096, 2),
                                   sectionOfSize(0x3E, 17, 3), sectionOfSize(0x3F, 100, 4)};
    play(packetizer.packets(sections));
    EXPECT_EQ(readOnce(fd), sections[0]);
    EXPECT_EQ(readOnce(fd), sections[1]);
    // A smaller buffer gets the first bytes, the next read the rest.
    EXPECT_EQ(readOnce(fd, 5), Bytes(sections[2].begin(), sections[2].begin() + 5));
    EXPECT_EQ(readOnce(fd), Bytes(sections[2].begin() + 5, sections[2].end()));
    int err = 0;
    EXPECT_TRUE(readOnce(fd, 4096, &err).empty()) << "table 0x3F is filtered out";
    EXPECT_EQ(err, EAGAIN);
    close(fd);
}

TEST_F(MountedAdapter, ModeBitsAndCrcThroughIoctl)
{
    // Mode bit set on the table id: everything but 0x3E passes.
    int fd = openDemux();
    auto p = test::sectionFilter(500, 0x3E, DMX_IMMEDIATE_START | DMX_CHECK_CRC);
    // A mode bit asks for a difference: 0x3F differs from 0x3E in one bit and passes, while 0x3E
    // itself does not.
    p.filter.mode[0] = 0xFF;
    ASSERT_EQ(ioctl(fd, DMX_SET_FILTER, &p), 0);
    Bytes mpe = sectionOfSize(0x3E, 40, 1), other = sectionOfSize(0x3F, 40, 2),
          broken = badCrc(sectionOfSize(0x40, 40, 3));
    play(packetizer.packets({mpe, broken, other}));
    // The last section sent is the first one read: mpe fails on its table id, and broken passes
    // the id but fails the CRC check.
    EXPECT_EQ(readOnce(fd), other);
    int err = 0;
    readOnce(fd, 4096, &err);
    EXPECT_EQ(err, EAGAIN);
    close(fd);
}

TEST_F(MountedAdapter, OverflowIsReportedOnceAndReadingGoesOn)
{
    int fd = openSectionFilter();
    EXPECT_EQ(pollMask(fd), 0);
    // The two sections make 8192 bytes, more than the filter is expected to hold when no buffer
    // size has been set.
    play(packetizer.packets({sectionOfSize(0x3E, 4096, 1), sectionOfSize(0x3E, 4096, 2)}));
    EXPECT_EQ(pollMask(fd), readable | POLLERR);
    int err = 0;
    readOnce(fd, 4096, &err);
    EXPECT_EQ(err, EOVERFLOW);
    // Reading the error cleared it and left no data behind: even the first section is gone, as the
    // EAGAIN below shows.
    EXPECT_EQ(pollMask(fd), 0);
    readOnce(fd, 4096, &err);
    EXPECT_EQ(err, EAGAIN);
    Bytes after = sectionOfSize(0x3E, 300, 3);
    play(packetizer.packets({after}));
    EXPECT_EQ(pollMask(fd), readable) << "never writable";
    EXPECT_EQ(readOnce(fd), after);
    close(fd);
}

TEST_F(MountedAdapter, RequestErrors)
{
    int fd = openDemux();
    // There is no filter to start yet.
    EXPECT_EQ(ioctl(fd, DMX_START), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ioctl(fd, 0x6F99), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(ioctl(fd, DMX_SET_BUFFER_SIZE, 65536ul), 0);
    close(fd);
    fd = openSectionFilter();
    // The filter is already running, and the size may change only while it is stopped. DMX_STOP
    // keeps the filter, so the later DMX_START needs no new one.
    EXPECT_EQ(ioctl(fd, DMX_SET_BUFFER_SIZE, 65536ul), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(ioctl(fd, DMX_STOP), 0);
    EXPECT_EQ(ioctl(fd, DMX_SET_BUFFER_SIZE, 65536ul), 0);
    EXPECT_EQ(ioctl(fd, DMX_START), 0);
    close(fd);
}

TEST_F(MountedAdapter, DvrDeliversTsTapPackets)
{
    int demux = openDemux();
    auto p = pesFilter(271);
    ASSERT_EQ(ioctl(demux, DMX_SET_PES_FILTER, &p), 0);
    int dvr = ::open(path("dvr0").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(dvr, 0);
    // A second reader is refused while the first has dvr0 open, yet play can still open it for
    // writing below.
    EXPECT_EQ(::open(path("dvr0").c_str(), O_RDONLY), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(::open(path("dvr0").c_str(), O_RDWR), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
    Bytes a = tsPacket(271, false, 0, Bytes(184, 1)), b = tsPacket(271, false, 1, Bytes(184, 2));
    play(concat({a, tsPacket(300, false, 0, {}), b}));
    EXPECT_EQ(pollMask(dvr), readable);
    // Each packet is 4 header bytes and 184 of payload. The packet of PID 300 between a and b is
    // left out, so the next read gives b alone.
    EXPECT_EQ(readOnce(dvr, 188), a);
    EXPECT_EQ(readOnce(dvr, 4096), b);
    EXPECT_EQ(pollMask(writer), POLLOUT | POLLPRI) << "the writer side is writable";
    close(dvr);
    close(demux);
}

TEST_F(MountedAdapter, EpollReportsOnlyWhatIsThere)
{
    int fd = openSectionFilter();
    int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLPRI | EPOLLOUT;
    ASSERT_EQ(epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev), 0);
    epoll_event got{};
    EXPECT_EQ(epoll_wait(ep, &got, 1, 50), 0) << "nothing pending, never writable";
    // Data arriving while the reader waits must wake it.
    std::thread feeder([&] {
        // The delay lets epoll_wait fall asleep first, so the wakeup itself is tested and not just
        // the state at the call.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        play(packetizer.packets({sectionOfSize(0x3E, 64, 1)}));
    });
    // The limit of five seconds turns a lost wakeup into a failure instead of a hang.
    ASSERT_EQ(epoll_wait(ep, &got, 1, 5000), 1);
    feeder.join();
    EXPECT_EQ(got.events, unsigned(EPOLLIN | EPOLLPRI));
    EXPECT_EQ(readOnce(fd).size(), 64u);
    EXPECT_EQ(epoll_wait(ep, &got, 1, 0), 0);
    close(ep);
    close(fd);
}

TEST_F(MountedAdapter, EdgeTriggeredEpollWakesForEachNewSection)
{
    int fd = openSectionFilter();
    int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLET;
    ASSERT_EQ(epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev), 0);
    epoll_event got{};
    for (int i = 0; i < 3; ++i) {
        // Nothing is read: only the arrival of more data can wake the waiter.
        std::thread feeder([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            play(packetizer.packets({sectionOfSize(0x3E, 64, std::uint8_t(i))}));
        });
        EXPECT_EQ(epoll_wait(ep, &got, 1, 5000), 1) << "section " << i;
        feeder.join();
        // The section is still unread, so level-triggered epoll would report it again here;
        // edge-triggered, one arrival gives one event.
        EXPECT_EQ(epoll_wait(ep, &got, 1, 0), 0);
    }
    close(ep);
    close(fd);
}

TEST_F(MountedAdapter, BlockingReadWaitsAndSeesFcntlChanges)
{
    int fd = openSectionFilter(0x3E, DMX_IMMEDIATE_START, O_RDONLY);
    Bytes s = sectionOfSize(0x3E, 200, 1);
    std::thread feeder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        play(packetizer.packets({s}));
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(readOnce(fd), s);
    // The feeder may start its 100 ms sleep a little before start is taken, hence the 10 ms of
    // slack.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
    feeder.join();
    // O_NONBLOCK set later with fcntl counts from the next read on.
    ASSERT_EQ(fcntl(fd, F_SETFL, O_NONBLOCK), 0);
    int err = 0;
    readOnce(fd, 4096, &err);
    EXPECT_EQ(err, EAGAIN);
    close(fd);
}

TEST_F(MountedAdapter, SignalInterruptsABlockingRead)
{
    int fd = openSectionFilter(0x3E, DMX_IMMEDIATE_START, O_RDONLY);
    struct sigaction sa{};
    sa.sa_handler = onAlarm;
    // Even with SA_RESTART the read is expected to end with EINTR instead of being restarted.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &sa, nullptr);
    itimerval t{};
    // Fires once after 100 ms, as the interval stays zero.
    t.it_value.tv_usec = 100000;
    setitimer(ITIMER_REAL, &t, nullptr);
    int err = 0;
    EXPECT_TRUE(readOnce(fd, 4096, &err).empty());
    EXPECT_EQ(err, EINTR);
    signal(SIGALRM, SIG_DFL);
    // A reader killed in a blocking read is gone at once.
    pid_t reader = fork();
    if (reader == 0) {
        Bytes buf(4096);
        (void)!::read(fd, buf.data(), buf.size());
        _exit(0);
    }
    // Gives the child time to block in its read before it is killed.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(reader, SIGKILL);
    int status = 0;
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(waitpid(reader, &status, 0), reader);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // Tells death by SIGKILL from a read that returned and reached _exit.
    EXPECT_TRUE(WIFSIGNALED(status));
    close(fd);
}

TEST_F(MountedAdapter, TimeoutIsLatchedLikeAnError)
{
    int fd = openDemux();
    auto p = test::sectionFilter(500, 0, DMX_IMMEDIATE_START);
    // A zero mask lets every table id through, so only the lack of data can cause the timeout.
    p.filter.mask[0] = 0;
    p.timeout = 100;
    ASSERT_EQ(ioctl(fd, DMX_SET_FILTER, &p), 0);
    // No request reaches the server when the 100 ms run out: its loop has to wake by the filter's
    // deadline and then wake this poll.
    EXPECT_EQ(pollMask(fd, 2000), readable | POLLERR);
    int err = 0;
    readOnce(fd, 4096, &err);
    EXPECT_EQ(err, ETIMEDOUT);
    readOnce(fd, 4096, &err);
    EXPECT_EQ(err, EAGAIN);
    close(fd);
}

TEST_F(MountedAdapter, ShellRedirectionIntoDvr)
{
    // `cat capture.ts > dvr0` truncates on open; that must work like a device.
    int fd = openSectionFilter();
    char tmpl[] = "/tmp/dvbemu-ts-XXXXXX";
    int tmp = mkstemp(tmpl);
    Bytes s = sectionOfSize(0x3E, 1000, 5);
    Bytes ts = packetizer.packets({s});
    ASSERT_EQ(::write(tmp, ts.data(), ts.size()), ssize_t(ts.size()));
    close(tmp);
    std::string cmd = std::string("cat ") + tmpl + " > " + path("dvr0");
    // Zero means that the shell could open dvr0 and cat could write the whole file.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    unlink(tmpl);
    // The section stays readable after cat has closed the writing side.
    EXPECT_EQ(readOnce(fd), s);
    close(fd);
}

// A failed setup is the library's error, and its text is the one line the
// emulator prints: what was being done, and the system's message.
TEST(FuseServerSetup, FailureIsASystemExceptionSayingWhatFailed)
{
    Demux demux;
    FuseServer::Options options;
    // The device is opened before the directory matters, so the error names this path and not the
    // mount point. No real mount is needed, hence no fixture.
    options.device = "/nonexistent/fuse";
    FuseServer fs(demux, options);
    try {
        fs.mount("/nonexistent/adapter");
        FAIL() << "mounted without a device";
    } catch (velk::SystemException const & e) {
        EXPECT_EQ(e.err, ENOENT);
        EXPECT_STREQ(e.what(), "cannot open /nonexistent/fuse: No such file or directory");
    }
}
