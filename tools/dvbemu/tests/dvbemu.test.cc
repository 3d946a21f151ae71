// SPDX-License-Identifier: BSD-2-Clause
// The dvbemu command as a user runs it: namespaces, stream playing, the
// end of the run and its statistics.

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <grp.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include "tools/dvbemu/tests/TestProcess.hh"
#include "tools/dvbemu/tests/TestStream.hh"

using namespace velk::dvbemu::test;

namespace {

// Runs the built emulator as a child process and judges it by exit status, output and statistics
// file. Most of the runs that play a stream generate it with a manifest into a temporary
// directory, let the small reader print the size of each read, and compare that with the sizes the
// manifest marks as delivered, closed by the reader's "stopped". Where the emulator is needed, a
// probe run comes first and the test is skipped if that fails; root passes without the probe, so
// there a broken emulator fails the tests instead of skipping them.
bool canEmulate(std::string & why)
{
    if (geteuid() == 0)
        return true;
    Result r = run({DVBEMU, "-q", "--", "true"});
    why = r.err;
    return r.status == 0;
}

// GTEST_SKIP returns from the function it stands in, so this has to be a macro expanded in the
// test body.
#define REQUIRE_EMULATOR()                                        \
    do {                                                          \
        std::string why;                                          \
        if (!canEmulate(why))                                     \
            GTEST_SKIP() << "cannot run the emulator here: " << why; \
    } while (0)

// A final newline adds no empty entry, so back() is the last line printed.
std::vector<std::string> lines(std::string const & text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// Leaves the manifest in m.json, where deliveredSizes looks for it, so a second call with the same
// directory replaces both files.
std::string stream(TempDir const & dir, std::vector<std::string> args)
{
    std::vector<std::string> argv = {TSGEN, "-o", dir / "s.ts", "--manifest", dir / "m.json"};
    argv.insert(argv.end(), args.begin(), args.end());
    Result r = run(argv);
    // An ASSERT would need a function returning void; here the test is marked failed and goes on
    // with the path.
    EXPECT_EQ(r.status, 0) << r.err;
    return dir / "s.ts";
}

// Section sizes the stream delivers to a filter on PID 500, table 0x3E.
std::vector<std::string> deliveredSizes(TempDir const & dir)
{
    std::vector<std::string> out;
    for (auto const & hex : deliveredInManifest(readFile(dir / "m.json")))
        out.push_back(std::to_string(hex.size() / 2));
    // Two hex digits make a byte, and the size stays text to compare directly with the reader's
    // printed lines: 80 digits give "40".
    return out;
}

} // namespace

TEST(Dvbemu, UsageAndExitStatus)
{
    // These checks stand before the probe, so they also run where the emulator cannot be started.
    EXPECT_EQ(run({DVBEMU}).status, 2);
    EXPECT_EQ(run({DVBEMU, "--rate", "fast", "--", "true"}).status, 2);
    EXPECT_EQ(run({DVBEMU, "/nonexistent.ts", "--", "true"}).status, 1);
    for (std::string const & shell : {std::string(DVBEMU) + " / -- true",
                                      std::string(DVBEMU) + " - -- true < /"}) {
        // The shell is there for the redirection. A directory can be opened for reading and fails
        // only when it is read, both as an argument and as standard input.
        Result dir = run({"sh", "-c", shell});
        EXPECT_EQ(dir.status, 1) << shell;
        EXPECT_NE(dir.err.find(": Is a directory\n"), std::string::npos) << shell << ": " << dir.err;
    }
    Result help = run({DVBEMU, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: dvbemu"), std::string::npos);
    for (char const * version : {"--version", "-V"}) {
        Result v = run({DVBEMU, version});
        EXPECT_EQ(v.status, 0) << v.err;
        EXPECT_EQ(v.out, "dvbemu (velk) " VELK_VERSION "\nLicense: BSD-2-Clause\n");
    }

    std::string why;
    if (!canEmulate(why))
        GTEST_SKIP() << why;
    Result r = run({DVBEMU, "--", "sh", "-c", "exit 3"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("dvbemu: command exited with status 3"), std::string::npos) << r.err;
    EXPECT_EQ(run({DVBEMU, "-q", "--", "/nonexistent/command"}).status, 127);
    // What the command leaves running in its process group is ended with it.
    auto start = std::chrono::steady_clock::now();
    // The sleep inherits the output pipes. If it survived, the status would still be 4, but run
    // would wait for the pipes to close until its 60-second timeout, so it is the time limit below
    // that catches it.
    EXPECT_EQ(run({DVBEMU, "-q", "--", "sh", "-c", "sleep 100 & exit 4"}).status, 4);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(Dvbemu, AdapterOnlyInsideTheNamespace)
{
    REQUIRE_EMULATOR();
    // The host may have DVB devices of its own, so the test asks for no change rather than for
    // their absence.
    bool hostHadDvb = access("/dev/dvb", F_OK) == 0;
    // The commands are joined with &&, so a failing check shows in the status. The last one prints
    // how many mounts name dvbemu, which is the "2" expected after the two device names.
    Result r = run({DVBEMU, "-q", "--adapter", "1", "--", "sh", "-c",
                    "ls /dev/dvb/adapter1 && test ! -e /dev/dvb/adapter0 && "
                    "test -c /dev/null && echo ok > /dev/null && grep -c dvbemu /proc/self/mountinfo"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(lines(r.out), (std::vector<std::string>{"demux0", "dvr0", "2"}));
    EXPECT_EQ(access("/dev/dvb", F_OK) == 0, hostHadDvb);
    // The same search in the test's own mount table must find nothing: the mounts stayed inside
    // the namespace.
    EXPECT_EQ(readFile("/proc/self/mountinfo").find("dvbemu"), std::string::npos);
}

TEST(Dvbemu, EndOfStreamStopsTheCommandAfterItDrained)
{
    REQUIRE_EMULATOR();
    TempDir dir;
    // One of the 30 sections gets a broken CRC, and the reader's filter checks CRCs, which leaves
    // 29 to deliver.
    std::string ts = stream(dir, {"--noise", "--pack", "-n", "30", "--fault", "bad-crc:4"});
    // A slow reader: the paced stream waits for it, so nothing is lost.
    Result r = run({DVBEMU, "--stats", dir / "stats", ts, "--", TESTREADER, "section", "500",
                    "0x3e", "5"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto expected = deliveredSizes(dir);
    ASSERT_EQ(expected.size(), 29u);
    // Since "stopped" has to follow all 29 sizes, a stop signal sent before the reader had drained
    // its sections would fail here.
    expected.push_back("stopped");
    EXPECT_EQ(lines(r.out), expected);
    std::string stats = readFile(dir / "stats");
    EXPECT_NE(stats.find("filter 1: section pid 500: 29 sections read"), std::string::npos) << stats;
    EXPECT_NE(stats.find("1 dropped by CRC, 0 lost by overflow"), std::string::npos) << stats;
    EXPECT_NE(stats.find("command exited with status 0 after the end of the stream"),
              std::string::npos) << stats;
}

std::uint64_t bytesPlayed(std::string const & stats)
{
    // "dvbemu: STREAM: N bytes played, ..."
    std::size_t const end = stats.find(" bytes played");
    // Searching backwards from the count finds the separator right before it, even if the stream's
    // name contains ": " too. Text without the phrase gives 0.
    std::size_t const at = end == std::string::npos ? end : stats.rfind(": ", end);
    return at == std::string::npos ? 0 : std::strtoull(stats.c_str() + at + 2, nullptr, 10);
}

TEST(Dvbemu, StreamReadErrorFailsTheRun)
{
    REQUIRE_EMULATOR();
    // A stream that breaks after its first page: this process's memory
    // through /proc/self/mem, read from a page whose successor is unmapped.
    long const page = sysconf(_SC_PAGESIZE);
    auto * mem = static_cast<std::uint8_t *>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(mem, MAP_FAILED);
    // Rounded up to cover the page: 4096 / 188 is 21, and 22 packets hold 4136 bytes. The reader
    // filters PID 500, so these packets of PID 0x1FFF give it nothing to print.
    Bytes const nulls = concat(std::vector<Bytes>(page / 188 + 1, tsPacket(0x1FFF, false, 0, {})));
    std::memcpy(mem, nulls.data(), page);
    munmap(mem + page, page);
    // The descriptor stays tied to the memory of the process that opened it, so the emulator reads
    // the test's page through it even after fork and exec.
    int fd = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    // In this file the offset is the address. The duplicate made in the child shares the offset,
    // so reading begins at the page.
    ASSERT_EQ(lseek(fd, off_t(reinterpret_cast<std::uintptr_t>(mem)), SEEK_SET),
              off_t(reinterpret_cast<std::uintptr_t>(mem)));
    TempDir dir;
    // The hook runs after run has put /dev/null on descriptor 0 and replaces it; the copy made by
    // dup2 also loses close-on-exec.
    Result r = run({DVBEMU, "--stats", dir / "stats", "-", "--", TESTREADER, "section", "500",
                    "0x3e"}, std::chrono::seconds(60), [fd] { dup2(fd, STDIN_FILENO); });
    close(fd);
    munmap(mem, page);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "dvbemu: -: Input/output error\n");
    EXPECT_EQ(lines(r.out), std::vector<std::string>{"stopped"}) << "the command was stopped";
    std::string const stats = readFile(dir / "stats");
    // The page does not end on a packet boundary, yet the count must include the bytes of the
    // last, partial packet.
    EXPECT_EQ(bytesPlayed(stats), std::uint64_t(page)) << stats;
}

// A command stopped by a signal ends on its own: nothing more is played, and
// its own status is the run's.
TEST(Dvbemu, InterruptedCommandEndsWithItsOwnStatus)
{
    REQUIRE_EMULATOR();
    TempDir dir;
    std::string ts = stream(dir, {"-n", "200", "--sizes", "1000", "--dvr-packets", "0"});
    std::uint64_t const size = readFile(ts).size();
    // The reader's output goes to a file, where the test sees it reading.
    // The shells stay a while after the reader: the rest of the stream
    // would be played by then, and the end of the stream stop them.
    std::string const reader = std::string(TESTREADER) + " section 500 0x3e ";
    std::string const out = dir / "out";
    struct Case { char const * what; std::string command; bool signalEmulator; };
    // In the first case the reader sends itself SIGINT after 5 reads. In the second the shell
    // holds demux0 open as descriptor 3 and ignores SIGINT, so that it survives to its sleep; the
    // reader blocks the signal and takes it from a signalfd, so it is still stopped.
    std::vector<Case> const cases = {
        {"SIGINT to the program, nothing open after it",
         reader + "0 5 >" + out + "; sleep 0.5", false},
        {"SIGINT to the emulator, the adapter still open",
         "trap '' INT; exec 3</dev/dvb/adapter0/demux0; " + reader + "20 >" + out + "; sleep 0.5",
         true},
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.what);
        // Output left by the previous case would end the wait below at once, before the new reader
        // had started.
        unlink(out.c_str());
        Result r = run({DVBEMU, "--stats", dir / "stats", ts, "--", "sh", "-c", c.command},
                       std::chrono::seconds(20), {}, [&](int pid) {
            // run reads no pipes until this callback returns, which is harmless here because the
            // reader prints to a file.
            if (!c.signalEmulator)
                return;
            // Once the reader has read, it is there to be stopped.
            for (int i = 0; i < 1000 && readFile(out).empty(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            kill(pid, SIGINT);
        });
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        auto const printed = lines(readFile(out));
        ASSERT_FALSE(printed.empty());
        EXPECT_EQ(printed.back(), "stopped");
        std::string const stats = readFile(dir / "stats");
        std::string const ending = "dvbemu: command exited with status 0\n";
        // Compares the tail only. The newline in the expected text rules out "status 0 after the
        // end of the stream", and min keeps the position valid for statistics shorter than the
        // text.
        EXPECT_EQ(stats.compare(stats.size() - std::min(stats.size(), ending.size()),
                                std::string::npos, ending), 0) << stats;
        // A player that went on during the half second after the reader would have passed this
        // mark.
        EXPECT_LT(bytesPlayed(stats), size / 2) << stats;
    }
}

TEST(Dvbemu, LiveRateOverflowsASlowReader)
{
    REQUIRE_EMULATOR();
    TempDir dir;
    std::string ts = stream(dir, {"-n", "60", "--sizes", "1400", "--dvr-packets", "0"});
    // Pausing 20 ms after each read, the reader would need more than a second for 60 sections, and
    // at a fixed rate the stream does not wait for it.
    Result r = run({DVBEMU, "--rate", "50M", "--stats", dir / "stats", ts, "--", TESTREADER,
                    "section", "500", "0x3e", "20"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto out = lines(r.out);
    EXPECT_NE(std::find(out.begin(), out.end(), "EOVERFLOW"), out.end()) << r.out;
    EXPECT_EQ(out.back(), "stopped");
    // Even with the EOVERFLOW and "stopped" lines counted, there are fewer lines than sections
    // sent.
    EXPECT_LT(out.size(), 60u);
    std::string stats = readFile(dir / "stats");
    // The leading space matters: without it a count such as 10 would match as well.
    EXPECT_EQ(stats.find(" 0 lost by overflow"), std::string::npos) << stats;
}

TEST(Dvbemu, StreamFromStandardInputAndDvr)
{
    REQUIRE_EMULATOR();
    TempDir dir;
    std::string ts = stream(dir, {"--dvr-packets", "25", "--noise"});
    // In the pipelines below the emulator comes last, so the status of the shell is that of the
    // emulator.
    auto emulator = [](std::string const & options) {
        return std::string(DVBEMU) + " -q " + options + " - -- " + TESTREADER + " dvr 271";
    };
    // The reader asks dvr0 for 188 bytes at a time, so 25 packets make 25 lines.
    std::vector<std::string> expected(25, "188");
    expected.push_back("stopped");
    // A file is read as it is; a pipe is waited on until it has data.
    for (std::string const & shell : {emulator("") + " < " + ts, "cat " + ts + " | " + emulator(""),
                                      "cat " + ts + " | " + emulator("--rate 10M")}) {
        Result r = run({"sh", "-c", shell}, std::chrono::seconds(20));
        ASSERT_EQ(r.status, 0) << shell << ": " << r.err;
        EXPECT_EQ(lines(r.out), expected) << shell;
    }
}

TEST(Dvbemu, WritingIntoDvrFeedsTheFilters)
{
    REQUIRE_EMULATOR();
    TempDir dir;
    std::string ts = stream(dir, {"-n", "5"});
    // No stream is given; the data comes from cat alone. The first sleep lets the reader set its
    // filter before anything is written, the second lets it drain. Then kill sends SIGTERM, and
    // wait makes the reader's status that of the shell.
    Result r = run({DVBEMU, "-q", "--", "sh", "-c",
                    std::string(TESTREADER) + " section 500 0x3e & sleep 0.3; cat " + ts +
                    " > /dev/dvb/adapter0/dvr0; sleep 0.3; kill $!; wait $!"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto expected = deliveredSizes(dir);
    expected.push_back("stopped");
    EXPECT_EQ(lines(r.out), expected);
}

TEST(Dvbemu, CommandDiesWithTheEmulator)
{
    REQUIRE_EMULATOR();
    TempDir dir;
    std::string pidFile = dir / "pid";
    // exec keeps the shell's pid, so the number written to the file is that of the sleep.
    Result r = run({DVBEMU, "-q", "--", "sh", "-c", "echo $$ > " + pidFile + "; exec sleep 30"},
                   std::chrono::seconds(20), {}, [&](int pid) {
                       for (int i = 0; i < 100 && readFile(pidFile).empty(); ++i)
                           std::this_thread::sleep_for(std::chrono::milliseconds(50));
                       // SIGKILL cannot be caught, so the emulator gets no chance to stop its
                       // command itself.
                       kill(pid, SIGKILL);
                   });
    EXPECT_EQ(r.status, 128 + SIGKILL);
    // The command must see the same pid numbers as the test for this path to name it; atoi drops
    // the newline.
    std::string command = "/proc/" + std::to_string(std::atoi(readFile(pidFile).c_str()));
    bool gone = false;
    // The command may vanish a little after the emulator, so it gets about 2 seconds.
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = access(command.c_str(), F_OK) != 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone);
}

TEST(Dvbemu, UnprivilegedUserNamespace)
{
    // As root, play a normal user on a machine whose /dev/fuse everyone may
    // open (Debian's default): a 0666 node of our own is bound over
    // /dev/fuse in a mount namespace of this test only.
    TempDir dir;
    // mkdtemp creates the directory with mode 0700, which would shut out the unprivileged user.
    chmod(dir.path().c_str(), 0755);
    std::string ts = stream(dir, {"-n", "6", "--noise"});
    chmod(ts.c_str(), 0644);
    // The hook runs in the forked child, so the new mount namespace and the dropped privileges
    // stay with the emulator it turns into.
    Result r = run({DVBEMU, "-q", ts, "--", TESTREADER, "section", "500", "0x3e"},
                   std::chrono::seconds(60), [&] {
        // Status 77 and the message on the captured standard error become the reason for the skip
        // after the run.
        auto skip = [](char const * why) {
            std::fprintf(stderr, "SKIP %s: %s\n", why, std::strerror(errno));
            _exit(77);
        };
        if (geteuid() != 0) {
            if (access("/dev/fuse", R_OK | W_OK) != 0)
                skip("/dev/fuse is not open to this user");
            return;
        }
        // Making every mount private first keeps the bind mount below from spreading back to the
        // host's /dev.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
            skip("mount namespace");
        std::string node = dir / "fuse";
        // mknod applies the umask, which with 022 would leave 0644, so chmod sets the mode again.
        if (mknod(node.c_str(), S_IFCHR | 0666, makedev(10, 229)) != 0 || chmod(node.c_str(), 0666) ||
            mount(node.c_str(), "/dev/fuse", nullptr, MS_BIND, nullptr) != 0)
            skip("own /dev/fuse");
        // Groups go first: once the uid is dropped, the process may no longer change them.
        if (setgroups(0, nullptr) || setgid(65534) || setuid(65534))
            skip("drop to nobody");
        // Asked after the drop, so the answers hold for the unprivileged user and not for root.
        if (access(DVBEMU, X_OK) || access(TESTREADER, X_OK) || access(ts.c_str(), R_OK))
            skip("the build is not open to nobody");
    });
    if (r.status == 77 || r.err.find("cannot create a user namespace") != std::string::npos)
        GTEST_SKIP() << r.err;
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "every /dev entry is there for the user too";
    auto expected = deliveredSizes(dir);
    expected.push_back("stopped");
    EXPECT_EQ(lines(r.out), expected);
}

TEST(Dvbemu, StatisticsThatCannotBeWrittenFailTheRun)
{
    REQUIRE_EMULATOR();
    // Every write to /dev/full fails for lack of space. The command itself succeeds, so the status
    // 1 comes from the statistics.
    Result r = run({DVBEMU, "-s", "/dev/full", "--", "true"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dvbemu: /dev/full: No space left on device\n");
}

TEST(Dvbemu, TraceToAnUnreadPipeKeepsNoStopSignalOut)
{
    REQUIRE_EMULATOR();
    // Standard error of the emulator is a pipe that nobody reads; the
    // command makes FUSE requests, and with them trace lines, without end.
    int err[2];
    // The read end stays open until the run is over; with no reader left, writes would fail
    // instead of filling the pipe.
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    bool full = false;
    Result r = run(
        {DVBEMU, "-d", "-q", "--", "sh", "-c", "while :; do : < /dev/dvb/adapter0/demux0; done"},
        std::chrono::seconds(30), [&] { ::dup2(err[1], 2); },
        [&](int pid) {
            // Once the pipe is full, a blocking trace write would wait for good.
            auto const give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!full && std::chrono::steady_clock::now() < give_up) {
                pollfd p = {err[1], POLLOUT, 0};
                // With a zero timeout, poll returns 0 exactly when the pipe has no room for
                // another write.
                full = ::poll(&p, 1, 0) == 0;
                if (!full)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ::kill(pid, SIGTERM);
        });
    ::close(err[0]);
    ::close(err[1]);
    EXPECT_TRUE(full) << "the trace never filled the pipe";
    // The 30 seconds of run begin only after the callback has sent the signal, so they measure the
    // emulator's reaction alone.
    EXPECT_FALSE(r.timedOut) << "SIGTERM did not end the emulator";
    EXPECT_EQ(r.status, 128 + SIGTERM) << "the command's status, stopped by the signal";
}
