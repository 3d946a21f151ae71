// SPDX-License-Identifier: BSD-2-Clause
// Faulty streams through the unmodified programs on the emulated adapter.
// Each test keeps the books of one run: what the stream carries for the
// program's filter (the stream tool's own model of a receiver), what the
// adapter passed on (its closing statistics), and what the program printed
// and reported. Every section or packet the adapter delivered is printed, or
// reported on standard error, or counted as lost by the adapter; and the
// program goes on wherever a real receiver's reader would.

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include "tests/Streams.hh"
#include "tools/dvbemu/tests/TestStream.hh"

using namespace velk::e2e;
using velk::dvbemu::test::readFile;

namespace {

std::string const overflowLine =
    "velk::SystemException: (75) Value too large for defined data type\n";
std::string const truncatedLine = "velk::TruncatedPacketException: truncated packet\n";
// The error of a program whose adapter went away, the line and the device
// it names: a call made after the connection was aborted fails with
// ENOTCONN, one that was waiting in the emulator when it went with
// ECONNABORTED; which one depends on timing.
bool isGoneLine(std::string const & err, std::string const & device)
{
    return err == "velk::SystemException: (107) Transport endpoint is not connected\n" + device
        || err == "velk::SystemException: (103) Software caused connection abort\n" + device;
}

/// The adapter's closing statistics for the filters the programs set.
struct AdapterStats
{
    long sectionsRead = -1, crcDropped = -1, sectionsLost = -1;
    long packetsToDvr = -1, dvrPacketsRead = 0, dvrPacketsLost = 0;
};

AdapterStats parseStats(std::string const & text)
{
    // The emulator's lines: "dvbemu: filter 1: section pid 500: ...",
    // "dvbemu: filter 2: ts-tap pid 271: ...", "dvbemu: dvr0: ...".
    AdapterStats s;
    auto after = [&](char const * key) -> char const * {
        std::size_t const at = text.find(key);
        return at == std::string::npos ? nullptr : text.c_str() + at + std::strlen(key);
    };
    if (char const * p = after("section pid 500: "))
        std::sscanf(p, "%ld sections read (%*d bytes), %ld dropped by CRC, %ld lost by overflow",
                    &s.sectionsRead, &s.crcDropped, &s.sectionsLost);
    if (char const * p = after("ts-tap pid 271: "))
        std::sscanf(p, "%ld packets to dvr0", &s.packetsToDvr);
    if (char const * p = after("dvbemu: dvr0: "))
        std::sscanf(p, "%*d bytes read (%ld packets), %ld packets lost", &s.dvrPacketsRead,
                    &s.dvrPacketsLost);
    return s;
}

/// A stream with its manifest, and what the receiver model delivers of it.
struct Books
{
    Stream stream;
    std::vector<std::string> delivered;  // sections of the filter, as hex
    std::vector<std::string> dumps;      // their expected dumps, in order
};

Books makeBooks(TempDir const & dir, std::vector<std::string> args)
{
    args.insert(args.end(), {"--manifest", dir / "manifest"});
    Books b{makeStream(dir, args), {}, {}};
    b.delivered = velk::dvbemu::test::deliveredInManifest(readFile(dir / "manifest"));
    b.dumps = splitDumps(b.stream.sections);
    return b;
}

/// `got` is `expected` with some elements left out, the rest in order.
bool inOrderSubset(std::vector<std::string> const & got, std::vector<std::string> const & expected)
{
    auto e = expected.begin();
    for (std::string const & g : got) {
        e = std::find(e, expected.end(), g);
        if (e == expected.end())
            return false;
        ++e;
    }
    return true;
}

/// The books of a run, on standard output: the figures for the record.
/// `reported` counts sections reported as too short; `errorLines` every
/// line on standard error.
void report(char const * what, long delivered, long printed, long reported, long lost,
            long crcDropped, long errorLines)
{
    std::printf("books: %s: delivered %ld = printed %ld + reported %ld + lost %ld; "
                "dropped by CRC %ld; %ld error lines\n",
                what, delivered, printed, reported, lost, crcDropped, errorLines);
}

/// The overflow lines of a slow reader's standard error, which must hold
/// at least one and nothing else.
long overflowReports(std::string const & err)
{
    long const n = long(count(err, overflowLine));
    EXPECT_GE(n, 1) << err;
    EXPECT_EQ(err.size(), n * overflowLine.size()) << "only overflow lines: " << err;
    return n;
}

/// Kills the process group whose id a started session wrote to `pidFile`,
/// when the guard goes: a session outlives the emulator, and a test that
/// fails must not leave it running.
class SessionGuard
{
public:
    explicit SessionGuard(std::string pidFile) : pidFile_(std::move(pidFile)) {}
    ~SessionGuard()
    {
        int const leader = std::atoi(readFile(pidFile_).c_str());
        if (leader > 1)
            ::kill(-leader, SIGKILL);
    }
    SessionGuard(SessionGuard const &) = delete;
    SessionGuard & operator=(SessionGuard const &) = delete;

private:
    std::string pidFile_;
};

struct Fault
{
    char const * what;
    std::vector<std::string> args;
    long crcDropped;  // sections of the filter with a bad CRC that arrive whole
};

} // namespace

// Paced: nothing is lost to the buffer, so every section the adapter
// passes is printed, or reported as too short for its header.
TEST(StreamFaults, SectionFaultsAreDroppedOrReportedAndTheRunGoesOn)
{
    VELK_REQUIRE_EMULATOR();
    std::vector<Fault> const cases = {
        {"bad CRCs", {"-n", "14", "--noise", "--fault", "bad-crc:0", "--fault", "bad-crc:5",
                      "--fault", "bad-crc:6", "--fault", "bad-crc:13"}, 4},
        {"sections too short for their header",
         {"-n", "12", "--fault", "short:1:7", "--fault", "short:4:11", "--fault", "short:5:8",
          "--fault", "short:11:10"}, 0},
        {"continuity errors", {"-n", "12", "--sizes", "300,2000", "--fault", "cc-error:2",
                               "--fault", "cc-error:7"}, 0},
        {"missing starts", {"-n", "12", "--sizes", "300,2000", "--fault", "lost-start:0",
                            "--fault", "lost-start:6", "--fault", "lost-start:11"}, 0},
        {"all at once, packed", {"-n", "30", "--pack", "--noise", "--split", "2", "--fault",
                                 "bad-crc:3", "--fault", "short:9:9", "--fault", "cc-error:15",
                                 "--fault", "lost-start:22", "--fault", "bad-crc:28"}, 2},
    };
    for (Fault const & c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Books b = makeBooks(dir, c.args);
        Result r = underEmulator(SECTIONSNIFFER, b.stream.ts, {}, dir / "stats");
        AdapterStats const s = parseStats(readFile(dir / "stats"));
        ASSERT_GE(s.sectionsRead, 0) << readFile(dir / "stats");

        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(b.stream.sections, r.out);
        EXPECT_EQ(b.stream.errors, r.err);
        long const printed = long(splitDumps(r.out).size());
        long const reported = long(count(r.err, truncatedLine));
        EXPECT_EQ(long(b.delivered.size()), s.sectionsRead + s.sectionsLost);
        EXPECT_EQ(0, s.sectionsLost);
        EXPECT_EQ(s.sectionsRead, printed + reported);
        EXPECT_EQ(c.crcDropped, s.crcDropped);
        report(c.what, s.sectionsRead + s.sectionsLost, printed, reported, s.sectionsLost,
               s.crcDropped, long(count(r.err, "\n")));
    }
}

// Live at 1 Gbit/s, where one pacing step of the emulator brings 12 KiB:
// the burst of 45 sections (60 KiB) overflows the 8 KiB section buffer
// however fast the reader is; the program reports each overflow and reads
// on: after a pause of 240 ms every section arrives.
TEST(StreamFaults, SlowSectionReaderLosesSectionsAndReadsOn)
{
    VELK_REQUIRE_EMULATOR();
    TempDir dir;
    std::vector<std::string> args = {"-n", "50", "--sizes", "1400,300", "--dvr-packets", "0",
                                     "--gap-after", "44:30000000"};
    for (int i = 45; i < 50; ++i)
        args.insert(args.end(), {"--gap-after", std::to_string(i) + ":300000"});
    Books b = makeBooks(dir, args);
    // The kernel's default buffer of 8 KiB, which the burst overflows.
    Result r = emulate({"--rate", "1G"}, b.stream.ts, {SECTIONSNIFFER, "-B", "8k"}, dir / "stats");
    AdapterStats const s = parseStats(readFile(dir / "stats"));
    ASSERT_GE(s.sectionsRead, 0) << readFile(dir / "stats");

    EXPECT_EQ(0, r.status) << r.err;
    long const overflows = overflowReports(r.err);
    std::vector<std::string> const got = splitDumps(r.out);
    EXPECT_TRUE(inOrderSubset(got, b.dumps)) << "every printed section is one of the stream's";
    ASSERT_GE(got.size(), 5u);
    EXPECT_TRUE(std::equal(b.dumps.end() - 5, b.dumps.end(), got.end() - 5))
        << "the sections after the pause all arrive";
    EXPECT_GT(s.sectionsLost, 0);
    EXPECT_EQ(long(b.delivered.size()), long(got.size()) + s.sectionsLost);
    EXPECT_EQ(s.sectionsRead, long(got.size()));
    report("slow section reader", long(b.delivered.size()), long(got.size()), 0,
           s.sectionsLost, s.crcDropped, overflows);
}

// The DVR buffer holds 10240 packets; a burst of three times that at
// 1 Gbit/s outruns a reader that takes one packet per read. The program
// reports the overflows and reads on to the end of the stream.
TEST(StreamFaults, SlowDvrReaderLosesPacketsAndReadsOn)
{
    VELK_REQUIRE_EMULATOR();
    TempDir dir;
    Books b = makeBooks(dir, {"-n", "40", "--sizes", "100", "--dvr-packets", "30000"});
    // The kernel's default DVR buffer, 10240 packets.
    Result r = emulate({"--rate", "1G"}, b.stream.ts, {DVRSNIFFER, "-B", "1925120"}, dir / "stats");
    std::string const stats = readFile(dir / "stats");
    AdapterStats const s = parseStats(stats);
    EXPECT_NE(std::string::npos, stats.find("exited with status 0 after the end of the stream"))
        << stats;
    ASSERT_GE(s.packetsToDvr, 0) << readFile(dir / "stats");

    EXPECT_EQ(0, r.status) << r.err;
    long const overflows = overflowReports(r.err);
    long const lines = long(count(r.out, "\n"));
    EXPECT_EQ(lines, long(count(r.out, "188\n"))) << "every read is one whole packet";
    EXPECT_EQ(30000, s.packetsToDvr);
    EXPECT_GT(s.dvrPacketsLost, 0);
    EXPECT_EQ(s.packetsToDvr, lines + s.dvrPacketsLost);
    EXPECT_EQ(s.dvrPacketsRead, lines);
    report("slow DVR reader (packets)", s.packetsToDvr, lines, 0, s.dvrPacketsLost, 0, overflows);
}

TEST(StreamFaults, AdapterDisappearingEndsTheProgramWithOneErrorLine)
{
    VELK_REQUIRE_EMULATOR();
    if (geteuid() != 0)
        GTEST_SKIP() << "taking the adapter away needs root (the FUSE control file system)";
    struct Case { char const * what; std::string program; std::vector<std::string> args; };
    std::vector<Case> const cases = {
        {"sectionsniffer", SECTIONSNIFFER, {"-n", "200", "--sizes", "1000", "--dvr-packets", "0"}},
        {"dvrsniffer", DVRSNIFFER, {"-n", "0", "--dvr-packets", "2000"}},
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Books b = makeBooks(dir, c.args);
        // The test takes the adapter away as when a receiver is unplugged:
        // it aborts the adapter's FUSE connection, so that every call on the
        // open devices fails. The emulator then ends at once and kills its
        // command's process group, so the program runs in a session of its
        // own that outlives it, its status and output going to files. The
        // stream plays live for about three seconds; the adapter goes after
        // one. The session's leader writes its id, which is also the id of
        // its process group: the guard ends that group whatever the outcome.
        SessionGuard session(dir / "session");
        std::string const script =
            "mount -t fusectl fusectl /sys/fs/fuse/connections 2>/dev/null; "
            "conn=/sys/fs/fuse/connections/$(stat -c %d /dev/dvb/adapter0); "
            "[ -e $conn/abort ] || exit 3; "
            "setsid sh -c 'echo $$ >" + dir / "session" + "; " + c.program + " >" + dir / "out" +
            " 2>" + dir / "err" +
            "; echo $? >" + dir / "status.tmp" + "; mv " + dir / "status.tmp" + " " +
            dir / "status" + "' & "
            "sleep 1; echo 1 > $conn/abort; wait";
        std::vector<std::string> argv = {DVBEMU, "--stats", dir / "stats", "--rate",
                                         c.program == SECTIONSNIFFER ? "700k" : "1M",
                                         b.stream.ts, "--", "sh", "-c", script};
        Result emu = velk::dvbemu::test::run(argv, std::chrono::seconds(60));
        ASSERT_NE(3, emu.status) << "no abort file for the adapter's connection";
        // The emulator is gone; the program finds out on its next call.
        std::string status;
        for (int i = 0; i < 200 && status.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            status = readFile(dir / "status");
        }
        ASSERT_FALSE(status.empty()) << "the program did not end";
        std::string const out = readFile(dir / "out"), err = readFile(dir / "err");
        AdapterStats const s = parseStats(readFile(dir / "stats"));

        EXPECT_EQ("1\n", status);
        EXPECT_TRUE(isGoneLine(err, c.what + std::string(": /dev/dvb/adapter0/")
                                        + (c.program == SECTIONSNIFFER ? "demux0\n" : "dvr0\n")))
            << err;
        if (c.program == SECTIONSNIFFER) {
            std::vector<std::string> const got = splitDumps(out);
            EXPECT_GT(got.size(), 0u) << "the program was reading";
            EXPECT_LT(got.size(), b.dumps.size()) << "the adapter went before the end";
            EXPECT_TRUE(std::equal(got.begin(), got.end(), b.dumps.begin()));
            EXPECT_EQ(s.sectionsRead, long(got.size()));
            EXPECT_EQ(0, s.sectionsLost);
            report("adapter gone under sectionsniffer (sections read)", s.sectionsRead,
                   long(got.size()), 0, s.sectionsLost, s.crcDropped, 1);
        } else {
            long const lines = long(count(out, "188\n"));
            EXPECT_EQ(long(count(out, "\n")), lines);
            EXPECT_GT(lines, 0) << "the program was reading";
            EXPECT_LT(lines, 2000) << "the adapter went before the end";
            EXPECT_EQ(s.dvrPacketsRead, lines);
            EXPECT_EQ(0, s.dvrPacketsLost);
            report("adapter gone under dvrsniffer (packets read)", s.dvrPacketsRead, lines, 0,
                   s.dvrPacketsLost, 0, 1);
        }
    }
}
