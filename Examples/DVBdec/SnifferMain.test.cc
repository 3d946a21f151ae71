// SPDX-License-Identifier: BSD-2-Clause
#include "Examples/DVBdec/SnifferMain.hh"
#include "Examples/DVBdec/FileOutput.hh"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <algorithm>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <gtest/gtest.h>

#include "Socket/FileHandle.hh"
#include "Utils/impl/membind.hh"

using velk::Scheduler;

namespace {

class PipeEnd : public velk::FileHandle
{
public:
    explicit PipeEnd(int fd)
        : FileHandle(std::unique_ptr<velk::FileBody>(new velk::FileBody(fd)))
    {}
};

// Stands for a program's sniffer: registers the read end of a pipe, which
// the test makes readable or leaves idle. What it does on construction and on
// each event is set by the test before the child is forked.
class TestSniffer
{
public:
    explicit TestSniffer(dvbdec::Run & run)
        : reader_(-1)
    {
        currentRun = &run;
        int fds[2];
        if (::pipe(fds) != 0)
            throw velk::SystemException(errno);
        reader_ = PipeEnd(fds[0]);
        writer_ = fds[1];
        Scheduler::instance().add(reader_, velk::membind(&TestSniffer::event, this),
                                  Scheduler::EV_READ);
        current = this;
        if (onConstruct)
            onConstruct();
    }
    ~TestSniffer()
    {
        ::close(writer_);
        current = nullptr;
        currentRun = nullptr;
    }

    void finish() {}

    // What the program prints goes here.
    static std::ostream & out() { return *currentRun->text(); }
    // One section is complete.
    static void done() { currentRun->done(); }

    // Makes the registered pipe readable once.
    static void trigger() { EXPECT_EQ(::write(current->writer_, "x", 1), 1); }
    // Tells the parent that the sniffer is up.
    static void signalReady() { EXPECT_EQ(::write(readyFd, "r", 1), 1); }

    static std::function<void ()> onConstruct;
    static std::function<void ()> onEvent;
    static int readyFd;
    static TestSniffer * current;
    static dvbdec::Run * currentRun;

private:
    void event(velk::FileHandle const &, Scheduler::EventId)
    {
        char c;
        EXPECT_EQ(::read(reader_.fd(), &c, 1), 1);
        onEvent();
    }

    PipeEnd reader_;
    int writer_;
};

std::function<void ()> TestSniffer::onConstruct;
std::function<void ()> TestSniffer::onEvent;
int TestSniffer::readyFd = -1;
TestSniffer * TestSniffer::current = nullptr;
dvbdec::Run * TestSniffer::currentRun = nullptr;

char const testUsage[] = "Usage: test\n";
dvbdec::ProgramInfo const testInfo = {"test", dvbdec::ProgramInfo::Sections, 500, testUsage, nullptr};

struct Outcome
{
    int status;  // the exit status, or minus the number of the killing signal
    std::string out;
    std::string err;
};

std::string readAll(int fd)
{
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof(buffer))) > 0)
        text.append(buffer, n);
    ::close(fd);
    return text;
}

// Runs runSniffer<TestSniffer>() as the main() of a child process and
// collects what it writes. `whenReady` runs in the parent once the child's
// sniffer has called signalReady(). `setUp` runs in the child first, to give
// it another standard output, say. Standard output is read only after the
// child ended when `readOutAfterExit` (a reader that does not read); the
// child then has a bound of its own, so that a fault fails instead of hanging.
Outcome runChild(std::function<void (pid_t)> whenReady = {}, std::function<void ()> setUp = {},
                 bool readOutAfterExit = false, std::vector<std::string> args = {})
{
    int out[2], err[2], ready[2];
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_EQ(::pipe(err), 0);
    EXPECT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::close(out[0]);
        ::close(out[1]);
        ::close(err[0]);
        ::close(err[1]);
        ::close(ready[0]);
        TestSniffer::readyFd = ready[1];
        ::alarm(30);
        if (setUp)
            setUp();
        args.insert(args.begin(), "test");
        std::vector<char *> argv;
        for (std::string & a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        // As main() returns: exit() runs, and would flush what the program left.
        std::exit(dvbdec::runSniffer<TestSniffer>(int(args.size()), argv.data(), testInfo));
    }
    ::close(out[1]);
    ::close(err[1]);
    ::close(ready[1]);
    char c;
    if (::read(ready[0], &c, 1) == 1 && whenReady)
        whenReady(child);
    ::close(ready[0]);
    Outcome o;
    int status = 0;
    if (readOutAfterExit) {
        o.err = readAll(err[0]);
        ::waitpid(child, &status, 0);
        o.out = readAll(out[0]);
    } else {
        o.out = readAll(out[0]);
        o.err = readAll(err[0]);
        ::waitpid(child, &status, 0);
    }
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return o;
}

// Lines "line 0", "line 1" ... of `size` bytes or a little more.
std::string numberedLines(std::size_t size)
{
    std::string t;
    for (int i = 0; t.size() < size; ++i)
        t += "line " + std::to_string(i) + "\n";
    return t;
}

struct SnifferMainTest : ::testing::Test
{
    void TearDown() override
    {
        TestSniffer::onConstruct = nullptr;
        TestSniffer::onEvent = nullptr;
    }
};

int events = 0;

} // namespace

TEST_F(SnifferMainTest, FatalErrorInTheConstructorIsOneLineAndStatus1)
{
    TestSniffer::onConstruct = [] { throw velk::SystemException(ENOENT); };
    Outcome o = runChild();
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "velk::SystemException: (2) No such file or directory\n");
}

TEST_F(SnifferMainTest, FatalErrorInTheLoopKeepsTheOutputAndGivesStatus1)
{
    TestSniffer::onConstruct = [] {
        TestSniffer::out() << "constructed\n";
        TestSniffer::trigger();
    };
    TestSniffer::onEvent = [] {
        TestSniffer::out() << "event " << ++events << "\n";
        if (events == 3)
            throw std::runtime_error("bad stream");
        TestSniffer::trigger();
    };
    Outcome o = runChild();
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "constructed\nevent 1\nevent 2\nevent 3\n");
    EXPECT_EQ(o.err, "std::runtime_error: bad stream\n");
}

TEST_F(SnifferMainTest, StopSignalWhileIdleFlushesAndGivesStatus0)
{
    // SIGHUP too: a closed terminal ends the run as Ctrl-C does.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        TestSniffer::onConstruct = [] {
            // Buffered: lost unless the program ends by returning.
            TestSniffer::out() << "tail of the output\n";
            TestSniffer::signalReady();
        };
        Outcome o = runChild([=](pid_t child) { ::kill(child, sig); });
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, "tail of the output\n");
        EXPECT_EQ(o.err, "");
    }
}

TEST_F(SnifferMainTest, StopSignalIsNotLostWhenItComesEarlyOrDuringACallback)
{
    // Before the loop has started.
    TestSniffer::onConstruct = [] {
        TestSniffer::out() << "early\n";
        ::raise(SIGTERM);
    };
    Outcome early = runChild();
    EXPECT_EQ(early.status, 0);
    EXPECT_EQ(early.out, "early\n");

    // While a callback runs, with more events pending.
    TestSniffer::onConstruct = [] { TestSniffer::trigger(); };
    TestSniffer::onEvent = [] {
        TestSniffer::out() << "busy\n";
        ::raise(SIGINT);
        TestSniffer::trigger();
    };
    Outcome busy = runChild();
    EXPECT_EQ(busy.status, 0);
    EXPECT_EQ(busy.out.substr(0, 5), "busy\n");
    EXPECT_EQ(busy.err, "");
}

namespace {

// A lost standard output is named, GNU style.
std::string errorLine(int err)
{
    return std::string("test: standard output: ") + std::strerror(err) + "\n";
}

void printForever()
{
    TestSniffer::out() << std::string(100000, 'x') << "\n";
    TestSniffer::done();
    TestSniffer::trigger();
}

} // namespace

TEST_F(SnifferMainTest, LostOutputEndsTheRunWithOneErrorLineAndStatus1)
{
    struct Case
    {
        char const * what;
        std::function<void ()> setUp;  // gives the child its standard output
        int err;
    };
    Case const cases[] = {
        {"a full disk",
         [] {
             int fd = ::open("/dev/full", O_WRONLY);
             ::dup2(fd, 1);
             ::close(fd);
         },
         ENOSPC},
        {"a broken pipe with SIGPIPE ignored",
         [] {
             ::signal(SIGPIPE, SIG_IGN);
             int p[2];
             EXPECT_EQ(::pipe(p), 0);
             ::dup2(p[1], 1);
             ::close(p[0]);
             ::close(p[1]);
         },
         EPIPE},
        // The signal descriptor must not become descriptor 1.
        {"standard output closed", [] { ::close(1); }, EBADF},
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.what);
        // Mid-run: the first failed write ends a run that would go on.
        TestSniffer::onConstruct = [] { TestSniffer::trigger(); };
        TestSniffer::onEvent = printForever;
        Outcome o = runChild({}, c.setUp);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, errorLine(c.err));

        // At the end: what was left in the buffer when a stop signal came.
        TestSniffer::onConstruct = [] {
            TestSniffer::out() << "the last section\n";
            ::raise(SIGTERM);
        };
        TestSniffer::onEvent = nullptr;
        o = runChild({}, c.setUp);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, errorLine(c.err));
    }
}

TEST_F(SnifferMainTest, AFullNonBlockingOutputIsWaitedFor)
{
    static std::string const text = numberedLines(300000);
    TestSniffer::onConstruct = [] {
        TestSniffer::signalReady();
        TestSniffer::out() << text;
        ::raise(SIGTERM);
    };
    // A pipe of one page fills at the first write.
    Outcome o = runChild({}, [] {
        ::fcntl(1, F_SETPIPE_SZ, 4096);
        ::fcntl(1, F_SETFL, ::fcntl(1, F_GETFL) | O_NONBLOCK);
    });
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(o.out == text) << o.out.size() << " of " << text.size() << " bytes";
}

TEST_F(SnifferMainTest, StopSignalEndsAWriteToAPipeThatNobodyReads)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        TestSniffer::onConstruct = [] { TestSniffer::trigger(); };
        TestSniffer::onEvent = [] {
            TestSniffer::signalReady();
            // More than the pipe holds: the write blocks until the signal.
            TestSniffer::out() << std::string(1 << 20, 'x');
            TestSniffer::done();
            TestSniffer::trigger();
        };
        Outcome o = runChild([=](pid_t child) { ::kill(child, sig); }, {}, true);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.err, "");
    }
}

TEST_F(SnifferMainTest, TheCountEndsTheRunCleanly)
{
    TestSniffer::onConstruct = [] { TestSniffer::trigger(); };
    TestSniffer::onEvent = [] {
        TestSniffer::out() << "section\n";
        ++TestSniffer::currentRun->stats().items;
        TestSniffer::done();
        TestSniffer::trigger();
    };
    Outcome o = runChild({}, {}, false, {"--count", "3"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "section\nsection\nsection\n");
    EXPECT_EQ(o.err, "");
}

TEST_F(SnifferMainTest, AStopSignalAfterTheRunChangesNothing)
{
    // As the emulator's SIGTERM at the end of its stream, to a program that
    // has just ended by its --count.
    TestSniffer::onConstruct = [] { TestSniffer::trigger(); };
    TestSniffer::onEvent = [] {
        TestSniffer::out() << "counted\n";
        ++TestSniffer::currentRun->stats().items;
        TestSniffer::done();
    };
    Outcome o = runChild({}, [] { std::atexit([] { ::raise(SIGTERM); }); }, false,
                         {"-n", "1"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "counted\n");
    EXPECT_EQ(o.err, "");
}

namespace {

// Runs the child as runChild() does, but reads nothing of what it writes
// until it has ended, and ends it (SIGKILL) if it has not ended 10 seconds
// after `whenReady`: `ended` says which it was.
struct UnreadOutcome : Outcome
{
    bool ended;
};

UnreadOutcome runChildUnread(std::function<void (pid_t)> whenReady, std::function<void ()> setUp,
                             std::vector<std::string> args = {})
{
    UnreadOutcome o;
    o.ended = false;
    std::function<void (pid_t)> bounded = [&](pid_t child) {
        if (whenReady)
            whenReady(child);
        for (int i = 0; i < 1000 && !o.ended; ++i) {
            int status;
            if (::waitpid(child, &status, WNOHANG) == child) {
                o.ended = true;
                // Reaped here: runChild's own wait finds nothing.
                o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
                return;
            }
            ::usleep(10000);
        }
        ::kill(child, SIGKILL);
    };
    Outcome r = runChild(bounded, setUp, true, args);
    o.out = r.out;
    o.err = r.err;
    if (!o.ended)
        o.status = r.status;
    return o;
}

// A pipe of one page that the parent does not read, as descriptor `fd`.
void smallPipeAs(int fd)
{
    ::fcntl(fd, F_SETPIPE_SZ, 4096);
}

} // namespace

TEST_F(SnifferMainTest, StopSignalEndsAWaitForAFullStandardError)
{
    // Error lines the run survives, more than standard error holds.
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        TestSniffer::onConstruct = [] { TestSniffer::trigger(); };
        TestSniffer::onEvent = [] {
            TestSniffer::signalReady();
            for (int i = 0; i < 1000; ++i)
                dvbdec::reportError(std::runtime_error(std::string(100, 'e')));
            TestSniffer::trigger();
        };
        UnreadOutcome o = runChildUnread([=](pid_t child) { ::kill(child, sig); },
                                         [] { smallPipeAs(2); }, {"--stats"});
        EXPECT_TRUE(o.ended) << "the program did not end on the stop signal";
        EXPECT_EQ(o.status, 0);
        // What fitted; the rest, the --stats line among it, is dropped.
        EXPECT_LT(o.err.size(), 1000u * 122);
        EXPECT_EQ(o.err.substr(0, 22), "std::runtime_error: ee");
    }
}

TEST_F(SnifferMainTest, StopSignalEndsTheFinalWriteOutToAFullPipeAndDropsTheRest)
{
    struct Case
    {
        char const * what;
        std::function<void ()> setUp;
        std::vector<std::string> args;
    } const cases[] = {
        // The text buffered when the stop came; nobody reads it.
        {"standard output", [] { smallPipeAs(1); }, {}},
        // The --stats line after the stop, with standard error full.
        {"standard error",
         [] {
             smallPipeAs(2);
             std::string const filler(4096, 'f');
             EXPECT_EQ(::write(2, filler.data(), filler.size()), 4096);
         },
         {"--stats"}},
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.what);
        TestSniffer::onConstruct = [] {
            TestSniffer::out() << std::string(100000, 'x');
            TestSniffer::signalReady();
            ::raise(SIGTERM);
        };
        UnreadOutcome o = runChildUnread({}, c.setUp, c.args);
        EXPECT_TRUE(o.ended) << "the program did not end after the stop signal";
        EXPECT_EQ(o.status, 0);
        EXPECT_LT(o.out.size(), 100000u);
    }
}

TEST_F(SnifferMainTest, ASlowReaderThatReadsLosesNothingAfterAStop)
{
    static std::string const text = numberedLines(300000);
    TestSniffer::onConstruct = [] {
        TestSniffer::signalReady();
        TestSniffer::out() << text;
        ::raise(SIGTERM);
    };
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    ::fcntl(out[1], F_SETPIPE_SZ, 4096);
    std::string got;
    // A page at a time, with a pause: the pipe is full most of the time.
    Outcome o = runChild(
        [&](pid_t) {
            ::close(out[1]);
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(out[0], buffer, sizeof(buffer))) > 0) {
                got.append(buffer, std::size_t(n));
                ::usleep(2000);
            }
        },
        [&] { ::dup2(out[1], 1); });
    ::close(out[0]);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(got == text) << got.size() << " of " << text.size() << " bytes";
}

TEST_F(SnifferMainTest, StopSignalEndsTheWaitForAFifosReader)
{
    char dir[] = "/tmp/velk-fifo-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    static std::string fifo;
    fifo = std::string(dir) + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    TestSniffer::onConstruct = [] {
        TestSniffer::signalReady();
        dvbdec::FileOutput f(fifo, TestSniffer::currentRun->stopFd());
        f.write("through the FIFO\n", 17);
        f.flush();
        ::raise(SIGTERM);
    };

    // Nobody opens the FIFO: the stop signal ends the wait, status 0.
    UnreadOutcome o = runChildUnread([](pid_t child) { ::kill(child, SIGTERM); }, {});
    EXPECT_TRUE(o.ended) << "the program did not end on the stop signal";
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");

    // A reader comes: the file is opened then, and written.
    std::string got;
    Outcome r = runChild([&](pid_t) {
        int const fd = ::open(fifo.c_str(), O_RDONLY);
        got = readAll(fd);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(got, "through the FIFO\n");
    ::unlink(fifo.c_str());
    ::rmdir(dir);
}
