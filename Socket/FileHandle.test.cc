// SPDX-License-Identifier: BSD-2-Clause
#include "Socket/FileHandle.hh"

#include <cerrno>
#include <functional>
#include <string>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include "Utils/Assertions.test.hh"

#include "Utils/Exception.hh"

// Every close of this program passes through here: a test can make one
// close fail, without closing, as close(2) may on a device that reports a
// write-back error.
namespace {
// Checks descriptor ownership, error reporting, polling and flag changes of FileHandle on real
// pipes and socket pairs. A replacement close() lets a test arm one failure through this variable;
// WatchedBody instead fails or counts inside the virtual hooks. Handle opens up the protected
// constructor, and expectErrno() turns a thrown SystemException into a number to compare.
int failCloseOf = -1;
}

extern "C" int close(int fd)
{
    // The idle value -1 would match a close(-1); the second condition sends that call on to the
    // kernel, which answers EBADF.
    if (fd == failCloseOf && fd >= 0) {
        // Disarmed before returning, so the failure happens once and the retry by terminate()
        // really closes.
        failCloseOf = -1;
        errno = EIO;
        return -1;
    }
    // The raw system call is needed because ::close() would come back to this function without
    // end.
    return int(::syscall(SYS_close, fd));
}

using velk::FileBody;
using velk::FileHandle;
using velk::SystemException;

namespace {

struct Handle : public FileHandle
{
    explicit Handle(int fd) : FileHandle(std::unique_ptr<FileBody>(new FileBody(fd))) {}
    // Takes ownership of the raw pointer: the caller must not delete it.
    explicit Handle(FileBody * body) : FileHandle(std::unique_ptr<FileBody>(body)) {}
};

// A body whose hooks can be watched.
struct WatchedBody : public FileBody
{
    WatchedBody(int fd, bool failClose) : FileBody(fd), failClose_(failClose) {}
    int validCalls = 0;
private:
    // Runs for an explicit close() but not from ~FileBody(), because the derived part is already
    // destroyed by then.
    void v_close() override { if (failClose_) throw SystemException(EIO); ::close(fd()); }
    bool v_valid() const override { ++const_cast<WatchedBody *>(this)->validCalls; return true; }
    bool failClose_;
};

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Returns 0 when nothing was thrown, which fails a comparison with a real errno. Other exception
// types pass through to the test framework.
int expectErrno(std::function<void ()> f)
{
    try { f(); }
    catch (SystemException const & e) { return e.err; }
    return 0;
}

} // namespace

TEST(FileHandle, ClosedBody)
{
    // The pointer is kept just to read the counter; the handle below owns the body.
    WatchedBody * body = new WatchedBody(-1, false);
    Handle h(body);
    EXPECT_FALSE(h.valid());
    // A descriptor of -1 must settle the answer by itself, without asking the v_valid() hook.
    EXPECT_EQ(0, body->validCalls);
    EXPECT_FALSE(h);
    h.terminate();
    EXPECT_FALSE(FileHandle());
}

TEST(FileHandle, OperationsWithoutAnOpenDescriptorFailWithEBADF)
{
    struct { char const * what; std::function<void (FileHandle &)> op; } const ops[] = {
        {"close", [](FileHandle & h) { h.close(); }},
        {"readable", [](FileHandle & h) { h.readable(); }},
        {"waitReadable", [](FileHandle & h) { h.waitReadable(); }},
        {"writeable", [](FileHandle & h) { h.writeable(); }},
        {"waitWriteable", [](FileHandle & h) { h.waitWriteable(); }},
        {"blocking", [](FileHandle & h) { h.blocking(); }},
        {"blocking(true)", [](FileHandle & h) { h.blocking(true); }},
    };
    // A closed body, and a number nothing has open.
    for (int fd : {-1, 9999}) {
        for (auto const & op : ops) {
            SCOPED_TRACE(std::string(op.what) + " on " + std::to_string(fd));
            Handle h(fd);
            EXPECT_EQ(EBADF, expectErrno([&] { op.op(h); }));
            // After the failed operations the body still holds 9999. terminate() ignores the error
            // of closing it and sets -1, so the destructor has nothing left to close.
            h.terminate();
        }
    }
}

TEST(FileHandle, CloseThroughOneCopyIsSeenByAll)
{
    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    Handle a(fds[0]);
    // Copying to the base type drops nothing that matters: both handles point to the same body.
    FileHandle b(a);
    EXPECT_TRUE(b);
    a.close();
    EXPECT_FALSE(isOpen(fds[0]));
    // The -1 is stored in the shared body, so b sees it although a was the one closed.
    EXPECT_EQ(-1, b.fd());
    EXPECT_FALSE(b.valid());
    EXPECT_EQ(EBADF, expectErrno([&] { b.close(); }));
    ::close(fds[1]);
}

TEST(FileHandle, LastCopyClosesTheDescriptor)
{
    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    {
        Handle a(fds[0]);
        {
            FileHandle b(a);
            EXPECT_EQ(fds[0], velk::retrieve_filehandle(b));
        }
        // The inner copy is gone, but a still holds a reference, so the descriptor must not be
        // closed yet.
        EXPECT_TRUE(isOpen(fds[0]));
    }
    EXPECT_FALSE(isOpen(fds[0]));
    ::close(fds[1]);
}

TEST(FileHandle, FailingCloseKeepsItOpenAndDestructorTerminates)
{
    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    {
        // The hook throws EIO without closing. The descriptor is released at the end of the block,
        // where the destructor uses FileBody's own v_close().
        Handle h(new WatchedBody(fds[0], true));
        EXPECT_EQ(EIO, expectErrno([&] { h.close(); }));
        EXPECT_TRUE(h.valid());
        EXPECT_TRUE(isOpen(fds[0]));
    }
    EXPECT_FALSE(isOpen(fds[0]));
    ::close(fds[1]);

    // The destructor closes with FileBody's own close: when close(2) fails
    // there, terminate() still releases the descriptor, and nothing leaves
    // the destructor.
    ASSERT_EQ(0, ::pipe(fds));
    {
        Handle h(fds[0]);
        failCloseOf = fds[0];
    }
    EXPECT_EQ(-1, failCloseOf);  // the failing close was tried
    EXPECT_FALSE(isOpen(fds[0]));
    ::close(fds[1]);
}

TEST(FileHandle, ReadableAndWriteable)
{
    int sv[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    Handle a(sv[0]), b(sv[1]);
    // Nothing has been written to the peer yet, while b's empty send buffer has room.
    EXPECT_FALSE(a.readable());
    EXPECT_TRUE(b.writeable());
    ASSERT_EQ(1, ::write(b.fd(), "x", 1));
    EXPECT_TRUE(a.readable());
    // The byte has not been read, so this wait returns at once.
    a.waitReadable();
    b.waitWriteable();
}

namespace { void ignore(int) {} }

TEST(FileHandle, WaitReadableSurvivesSignals)
{
    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    Handle rd(fds[0]);
    struct sigaction sa = {};
    // A handler is required: the default action of SIGUSR1 would kill the test, and an ignored
    // signal would not interrupt poll().
    sa.sa_handler = ignore;
    sigaction(SIGUSR1, &sa, nullptr);
    pid_t parent = ::getpid();
    pid_t child = ::fork();
    // The child sends the signal about 20 ms before the byte, so the parent's wait is interrupted
    // while the pipe is still empty.
    if (child == 0) {
        ::usleep(20000);
        ::kill(parent, SIGUSR1);
        ::usleep(20000);
        (void)!::write(fds[1], "x", 1);
        ::_exit(0);
    }
    ::close(fds[1]);
    // Were the wait to end at the signal, readable() on the next line would find no data and the
    // test would fail.
    rd.waitReadable();
    EXPECT_TRUE(rd.readable());
    int status;
    ::waitpid(child, &status, 0);
    signal(SIGUSR1, SIG_DFL);
}

TEST(FileHandle, BlockingTogglesOnlyNonBlock)
{
    int fds[2];
    ASSERT_EQ(0, ::pipe2(fds, O_CLOEXEC));
    Handle rd(fds[0]);
    ::close(fds[1]);
    // O_APPEND serves as a marker: it disappears if blocking() writes a fresh flag set instead of
    // changing one bit.
    ASSERT_EQ(0, ::fcntl(rd.fd(), F_SETFL, O_APPEND));
    EXPECT_TRUE(rd.blocking());
    rd.blocking(false);
    EXPECT_FALSE(rd.blocking());
    EXPECT_TRUE(::fcntl(rd.fd(), F_GETFL) & O_APPEND);
    rd.blocking(true);
    EXPECT_TRUE(rd.blocking());
    EXPECT_TRUE(::fcntl(rd.fd(), F_GETFL) & O_APPEND);
    // Close-on-exec is a descriptor flag, kept apart from the status flags, and has to survive
    // both changes too.
    EXPECT_TRUE(::fcntl(rd.fd(), F_GETFD) & FD_CLOEXEC);
}

TEST(FileHandleDeathTest, HandleWithoutBodyAborts)
{
    VELK_REQUIRE_ASSERTIONS();
    VELK_EXPECT_ASSERT_FAILS(FileHandle().fd(), "body_");
}
