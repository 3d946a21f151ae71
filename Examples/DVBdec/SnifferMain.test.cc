#include "Examples/DVBdec/SnifferMain.hh"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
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
    TestSniffer()
        : reader_(-1)
    {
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
    }

    // Makes the registered pipe readable once.
    static void trigger() { EXPECT_EQ(::write(current->writer_, "x", 1), 1); }
    // Tells the parent that the sniffer is up.
    static void signalReady() { EXPECT_EQ(::write(readyFd, "r", 1), 1); }

    static std::function<void ()> onConstruct;
    static std::function<void ()> onEvent;
    static int readyFd;
    static TestSniffer * current;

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
// sniffer has called signalReady().
Outcome runChild(std::function<void (pid_t)> whenReady = {})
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
        // As main() returns: exit() runs, and would flush what the program left.
        std::exit(dvbdec::runSniffer<TestSniffer>());
    }
    ::close(out[1]);
    ::close(err[1]);
    ::close(ready[1]);
    char c;
    if (::read(ready[0], &c, 1) == 1 && whenReady)
        whenReady(child);
    ::close(ready[0]);
    Outcome o;
    o.out = readAll(out[0]);
    o.err = readAll(err[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return o;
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
        std::cout << "constructed\n";
        TestSniffer::trigger();
    };
    TestSniffer::onEvent = [] {
        std::cout << "event " << ++events << "\n";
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
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        TestSniffer::onConstruct = [] {
            // Buffered: lost unless the program ends by returning.
            std::cout << "tail of the output\n";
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
        std::cout << "early\n";
        ::raise(SIGTERM);
    };
    Outcome early = runChild();
    EXPECT_EQ(early.status, 0);
    EXPECT_EQ(early.out, "early\n");

    // While a callback runs, with more events pending.
    TestSniffer::onConstruct = [] { TestSniffer::trigger(); };
    TestSniffer::onEvent = [] {
        std::cout << "busy\n";
        ::raise(SIGINT);
        TestSniffer::trigger();
    };
    Outcome busy = runChild();
    EXPECT_EQ(busy.status, 0);
    EXPECT_EQ(busy.out.substr(0, 5), "busy\n");
    EXPECT_EQ(busy.err, "");
}

namespace {

// A device handle whose reads follow a script: an errno to fail with, or 0
// to deliver "chunk".
struct ScriptedDevice
{
    std::string read()
    {
        int err = script.front();
        script.erase(script.begin());
        if (err)
            throw velk::SystemException(err);
        return "chunk";
    }
    std::vector<int> script;
};

} // namespace

TEST(SnifferMain, OverflowIsReportedAndReadingGoesOn)
{
    ScriptedDevice device{{EOVERFLOW, 0, EIO}};
    std::string data = "old";

    testing::internal::CaptureStderr();
    EXPECT_FALSE(dvbdec::readDevice(device, data));
    std::string line = testing::internal::GetCapturedStderr();
    EXPECT_EQ(line, "velk::SystemException: (" + std::to_string(EOVERFLOW) + ") "
                        + std::strerror(EOVERFLOW) + "\n");

    EXPECT_TRUE(dvbdec::readDevice(device, data));
    EXPECT_EQ(data, "chunk");

    try {
        dvbdec::readDevice(device, data);
        ADD_FAILURE() << "EIO did not pass on";
    }
    catch (velk::SystemException const & ex) {
        EXPECT_EQ(ex.err, EIO);
    }
}
