// SPDX-License-Identifier: BSD-2-Clause
// Several PIDs at once: one section filter (or DVR tap) for each, every
// record's text after a line naming its PID, on the emulated adapter and
// on a recorded stream.

#include <algorithm>
#include <map>
#include <sstream>
#include <gtest/gtest.h>

#include "tests/Streams.hh"

using namespace velk::e2e;
using velk::dvbemu::test::run;

namespace {

std::vector<std::string> lines(std::string const & text)
{
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        v.push_back(line);
    return v;
}

std::vector<std::string> sortedLines(std::string const & text)
{
    std::vector<std::string> v = lines(text);
    std::sort(v.begin(), v.end());
    return v;
}

std::vector<std::string> linesWith(std::string const & text, std::string const & what)
{
    std::vector<std::string> v;
    for (std::string const & line : lines(text))
        if (line.find(what) != std::string::npos)
            v.push_back(line);
    return v;
}

} // namespace

TEST(SeveralPids, EachPidsRecordsAsItsOwnFilterGivesThemUnderItsName)
{
    VELK_REQUIRE_EMULATOR();
    TempDir dir;
    // MPE on 500 and on 501 (the noise), DVR packets on 271; the stream
    // tool works out each PID's output on its own.
    std::vector<std::string> const args = {"--noise", "-n", "9", "--dvr-packets", "12"};
    Stream const on500 = makeStream(dir, args);
    std::vector<std::string> more = args;
    more.insert(more.end(), {"--filter-pid", "501", "--filter-dvr-pid", "501"});
    TempDir other;
    Stream const on501 = makeStream(other, more);
    ASSERT_NE(on501.sections, "");
    ASSERT_NE(on501.dvr, "");
    std::map<long, std::string> const sections = {{500, on500.sections}, {501, on501.sections}};
    std::map<long, std::string> const dvr = {{271, on500.dvr}, {501, on501.dvr}};

    struct Case
    {
        char const * what;
        std::vector<std::string> command;
        std::map<long, std::string> const & expected;
    };
    Case const cases[] = {
        {"two section filters", {SECTIONSNIFFER, "-p", "500,0x1f5"}, sections},
        {"a PID given twice is one filter", {SECTIONSNIFFER, "-p", "501,500,501"}, sections},
        {"two DVR taps", {DVRSNIFFER, "--pid=271,501"}, dvr},
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.what);
        // The stream waits for both filters, as a receiver's would not.
        Result r = emulate({"--wait-filters", "2"}, on500.ts, c.command, dir / "stats");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(recordsByPid(r.out), c.expected);

        std::vector<std::string> argv = c.command;
        argv.insert(argv.end(), {"-r", on500.ts});
        r = run(argv, std::chrono::seconds(90));
        SCOPED_TRACE("-r");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(recordsByPid(r.out), c.expected);
    }

    // One PID: the text as it always was, no PID line.
    Result r = emulate({}, on500.ts, {SECTIONSNIFFER, "-p", "500"}, dir / "stats");
    EXPECT_EQ(r.out, on500.sections);
}

// -p auto: the PAT, then the PMTs, then a filter for every MPE stream they
// announce. The tables come first, more often than the smallest buffer
// holds, so the stream waits for the reader until it has them: every MPE
// section is shown, from the first up to about where the new PMT version
// drops the filter.
TEST(AutoPids, FollowsThePatAndThePmtsToTheMpeStreams)
{
    VELK_REQUIRE_EMULATOR();
    TempDir dir;
    // Program 1: MPE on 600, and a stream of type 0x0D whose data broadcast
    // id says it is no MPE; program 2 announces 700, which never comes;
    // program 3's PMT does not parse. A new PMT version of program 1 moves
    // its MPE to 650.
    Stream const s = makeStream(dir, {"-n", "600", "--sizes", "150", "--pid", "600",
                                      "--program", "1:0x100:600", "--program", "1:0x100:610:0x0d:6",
                                      "--program", "2:0x101:700:0x0c", "--program", "3:0x102:800",
                                      "--broken-pmt", "3", "--pmt-version", "1:1:650",
                                      "--pmt-version-at", "900", "--psi-repeat", "200",
                                      "--filter-pid", "600"});
    std::string const chosen =
        "sectionsniffer: program 1: MPE on PID 600 (0x258)\n"
        "sectionsniffer: program 2: MPE on PID 700 (0x2bc)\n"
        "sectionsniffer: PMT on PID 258 (0x102) does not parse, ignored\n"
        "sectionsniffer: program 1: MPE PID 600 (0x258) dropped\n"
        "sectionsniffer: program 1: MPE on PID 650 (0x28a)\n";
    std::vector<std::string> const all = splitDumps(s.sections);
    ASSERT_EQ(all.size(), 600u);

    Result const results[] = {
        emulate({}, s.ts, {SECTIONSNIFFER, "-p", "auto", "-B", "4k"}, dir / "stats"),
        run({SECTIONSNIFFER, "-p", "auto", "-B", "4k", "-r", s.ts}, std::chrono::seconds(90))};
    for (Result const & r : results) {
        SCOPED_TRACE(&r == results ? "emulator" : "-r");
        EXPECT_EQ(r.status, 0);
        // The filters are read in no fixed order: the lines in any, those
        // of one program in the order of its tables.
        EXPECT_EQ(sortedLines(r.err), sortedLines(chosen));
        EXPECT_EQ(linesWith(r.err, "program 1:"), linesWith(chosen, "program 1:"));
        std::map<long, std::string> const shown = recordsByPid(r.out);
        ASSERT_EQ(shown.size(), 1u);
        ASSERT_EQ(shown.begin()->first, 600);
        std::vector<std::string> const got = splitDumps(shown.begin()->second);
        ASSERT_FALSE(got.empty());
        // MPE packet 900 is about section 450. How many more sections the
        // emulator plays before the new version is read varies.
        ASSERT_LT(got.size(), 500u);
        if (&r != results) {
            EXPECT_GT(got.size(), 400u);
        }
        EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin()));
    }

    // A recorded stream with its tables every 22 packets, the default
    // buffer: the stream, read faster than real time, waits for the filters
    // that each table opens. Only the sections before the tables come again
    // are missed, as the packet size is found from the first packets
    // together.
    Stream const plainTables = makeStream(dir, {"-n", "400", "--sizes", "150", "--pid", "600",
                                                "--program", "1:0x100:600", "--filter-pid", "600"});
    Result const fromFile =
        run({SECTIONSNIFFER, "-p", "auto", "-r", plainTables.ts}, std::chrono::seconds(90));
    EXPECT_EQ(fromFile.status, 0) << fromFile.err;
    EXPECT_EQ(fromFile.err, "sectionsniffer: program 1: MPE on PID 600 (0x258)\n");
    std::vector<std::string> const every = splitDumps(plainTables.sections);
    std::vector<std::string> const shown = splitDumps(recordsByPid(fromFile.out)[600]);
    ASSERT_EQ(every.size(), 400u);
    EXPECT_GE(shown.size(), every.size() - 5) << "the first " << every.size() - shown.size()
                                               << " sections missed";
    EXPECT_TRUE(shown.size() <= every.size()
                && std::equal(shown.begin(), shown.end(), every.end() - long(shown.size())));

    // No tables: a recorded stream ends with one line and status 1; on an
    // adapter the search goes on until the run is stopped.
    Stream const plain = makeStream(dir, {"-n", "4"});
    Result r = run({SECTIONSNIFFER, "-p", "auto", "-r", plain.ts}, std::chrono::seconds(90));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "sectionsniffer: " + plain.ts + ": no MPE stream found\n");
    r = emulate({}, plain.ts, {SECTIONSNIFFER, "-p", "auto"}, dir / "stats");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
}
