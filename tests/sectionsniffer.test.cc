// SPDX-License-Identifier: BSD-2-Clause
// sectionsniffer, unmodified, on the emulated adapter: its whole output
// against what the stream tool works out from the stream it wrote.

#include <algorithm>
#include <gtest/gtest.h>

#include "tests/Streams.hh"

using namespace velk::e2e;

TEST(SectionSniffer, PrintsEverySectionTheFilterPasses)
{
    VELK_REQUIRE_EMULATOR();
    struct Case { char const * what; std::vector<std::string> args; };
    std::vector<Case> cases = {
        {"datagrams of many sizes", {"-n", "12", "--sizes", "1,40,160,1400,4052,300"}},
        {"packed, with other PIDs and table ids", {"--pack", "--noise", "-n", "15"}},
        {"split over numbered sections", {"--split", "3", "--sizes", "2500,90", "-n", "4"}},
        // 16 bytes: no payload, the whole section dumped; 17 and 32 bytes:
        // payloads of 1 and 16 bytes; 12 bytes: header only, CRC overlapping.
        {"sections at the payload edges", {"-n", "6", "--fault", "short:0:16", "--fault",
                                           "short:1:17", "--fault", "short:2:32", "--fault",
                                           "short:3:12", "--fault", "short:4:33"}},
        {"broken stream", {"--pack", "--noise", "-n", "16", "--fault", "bad-crc:1", "--fault",
                           "cc-error:4", "--fault", "lost-start:9", "--fault", "bad-crc:13"}},
    };
    for (auto const & c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Stream s = makeStream(dir, c.args);
        ASSERT_FALSE(s.sections.empty());
        Result r = underEmulator(SECTIONSNIFFER, s.ts, {}, dir / "stats");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, s.sections);
        EXPECT_EQ(r.err, s.errors);
        EXPECT_EQ(count(r.out, "table_id: 0x3e"), count(r.out, "Datagram Section (MPE):"))
            << "only table 0x3E";
        std::string stats = velk::dvbemu::test::readFile(dir / "stats");
        EXPECT_NE(stats.find("after the end of the stream"), std::string::npos) << stats;
    }
}

TEST(SectionSniffer, ShortSectionIsReportedAndTheRunGoesOn)
{
    VELK_REQUIRE_EMULATOR();
    TempDir dir;
    Stream s = makeStream(dir, {"-n", "8", "--fault", "short:2:9", "--fault", "short:5:11"});
    Result r = underEmulator(SECTIONSNIFFER, s.ts);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "velk::TruncatedPacketException: truncated packet\n"
                     "velk::TruncatedPacketException: truncated packet\n");
    EXPECT_EQ(splitDumps(r.out).size(), 6u);
    EXPECT_EQ(r.out, s.sections);
}

TEST(SectionSniffer, OverflowIsReportedAndTheRunGoesOn)
{
    VELK_REQUIRE_EMULATOR();
    TempDir dir;
    Stream s = makeStream(dir, overflowStream());
    splitAtSection(s.ts, 500, 40, dir / "burst.ts", dir / "rest.ts");
    // The kernel's default buffer of 8 KiB, which the burst overflows.
    Result r = velk::dvbemu::test::run({DVBEMU, "--stats", dir / "stats", "--", DRIVE, "overflow",
                                        SECTIONSNIFFER " -B 8k", dir / "burst.ts", dir / "rest.ts",
                                        dir.path()},
                                       std::chrono::seconds(90));
    EXPECT_EQ(r.status, 0) << r.err;
    expectOverflowRun(s, velk::dvbemu::test::readFile(dir / "out"),
                      velk::dvbemu::test::readFile(dir / "err"));
    std::string stats = velk::dvbemu::test::readFile(dir / "stats");
    EXPECT_EQ(stats.find(" 0 lost by overflow"), std::string::npos) << stats;
}

TEST(SectionSniffer, StopsCleanlyOnSigintWithOutputFlushed)
{
    VELK_REQUIRE_EMULATOR();
    TempDir dir;
    Stream s = makeStream(dir, {"-n", "5"});
    // No stream for the frontend: the stream goes through dvr0, each packet
    // once the program has taken the one before, and the program runs until
    // SIGINT, which comes once it has taken everything.
    std::string feed = KDVB_FEED;
    Result r = velk::dvbemu::test::run(
        {DVBEMU, "-q", "--", "sh", "-c",
         "PATH=" + feed.substr(0, feed.rfind('/')) + ":$PATH; exec " DRIVE " play " SECTIONSNIFFER
         " " + s.ts + " 1600k INT"},
        std::chrono::seconds(60));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, s.sections);
}

TEST(SectionSniffer, BundledDemoStream)
{
    VELK_REQUIRE_EMULATOR();
    Result r = underEmulator(SECTIONSNIFFER, FIXTURES "/demo.ts");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, velk::dvbemu::test::readFile(FIXTURES "/demo.sections"));
    EXPECT_EQ(r.err, "");
}

TEST(SectionSniffer, TheEmulatorsStopEndsAFinalWriteOutThatNobodyReads)
{
    VELK_REQUIRE_EMULATOR();
    TempDir dir;
    // Some 75 KB of text: all of it buffered when the stream ends, more than
    // the pipe holds. The shell keeps the FIFO's read end open and never
    // reads it. Without a bound on the final write-out the emulator's SIGTERM
    // would end in its SIGKILL (status 137).
    Stream s = makeStream(dir, {"-n", "10", "--sizes", "1400", "--dvr-packets", "0"});
    std::string const fifo = dir / "fifo";
    Result r = velk::dvbemu::test::run(
        {DVBEMU, "-q", s.ts, "--", "sh", "-c",
         "mkfifo " + fifo + " && exec 3<>" + fifo + " && exec " SECTIONSNIFFER " >" + fifo},
        std::chrono::seconds(60));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_GT(s.sections.size(), 65536u);
}
