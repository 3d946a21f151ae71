// SPDX-License-Identifier: BSD-2-Clause
#include "Examples/DVBdec/Output.hh"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <gtest/gtest.h>

using dvbdec::Output;

namespace {

int pendingInPipe(int fd)
{
    int n = -1;
    EXPECT_EQ(::ioctl(fd, FIONREAD, &n), 0);
    return n;
}

} // namespace

TEST(Output, APipeGetsLargeWritesAndNotOnePerSection)
{
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    // Room for all of it: nothing here waits for a reader.
    ASSERT_GE(::fcntl(p[1], F_SETPIPE_SZ, 1 << 20), 1 << 18);
    unsigned const sections = unsigned(Output::defaultSize / 1000);
    // At least 64 KiB, for a section to cost a small part of a write.
    ASSERT_GE(sections, 64u);
    {
        Output out(p[1]);
        EXPECT_FALSE(out.terminal());
        // Sections stay in the buffer as long as they fit...
        for (unsigned i = 0; i < sections; ++i) {
            out.put(std::string(1000, char('a' + i % 26)).data(), 1000);
            out.endSection();
        }
        EXPECT_EQ(pendingInPipe(p[0]), 0);
        EXPECT_EQ(out.pending(), sections * 1000u);
        // ...until one no longer fits: then one write takes all before it.
        out.put(std::string(10000, 'z').data(), 10000);
        EXPECT_EQ(pendingInPipe(p[0]), int(sections * 1000));
        EXPECT_EQ(out.pending(), 10000u);
        out.flush();
        EXPECT_EQ(out.error(), 0);
    }
    EXPECT_EQ(pendingInPipe(p[0]), int(sections * 1000 + 10000));
    ::close(p[0]);
    ::close(p[1]);
}

TEST(Output, ATerminalGetsEachSectionAtOnce)
{
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0)
        GTEST_SKIP() << "no pseudo-terminal here";
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    {
        Output out(slave);
        EXPECT_TRUE(out.terminal());
        out.put("section", 7);
        out.endSection();
        // The pseudo-terminal passes it on asynchronously: the bound is for
        // a fault, not a figure.
        struct pollfd fd = {master, POLLIN, 0};
        ASSERT_EQ(::poll(&fd, 1, 10000), 1);
        char buf[16];
        EXPECT_EQ(::read(master, buf, sizeof(buf)), 7);
        EXPECT_EQ(out.pending(), 0u);
    }
    ::close(slave);
    ::close(master);
}

TEST(Output, TheFirstFailedWriteIsKeptAndWhatFollowsIsDropped)
{
    int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    Output out(full);
    out.put("abc", 3);
    EXPECT_EQ(out.error(), 0);
    EXPECT_FALSE(out.flush());
    EXPECT_EQ(out.error(), ENOSPC);
    EXPECT_TRUE(out.ended());
    EXPECT_FALSE(out.abandoned());
    out.put("def", 3);
    EXPECT_EQ(out.pending(), 0u);
    EXPECT_FALSE(out.flush());
    EXPECT_EQ(out.error(), ENOSPC);
    ::close(full);
}
