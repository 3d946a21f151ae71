// Several PIDs at once: one section filter (or DVR tap) for each, every
// record's text after a line naming its PID, on the emulated adapter and
// on a recorded stream.

#include <map>
#include <sstream>
#include <gtest/gtest.h>

#include "tests/Streams.hh"

using namespace velk::e2e;
using velk::dvbemu::test::run;

namespace {

/// The text after each "PID n (0x..)" line, put together per PID; what
/// comes before the first such line goes under PID -1.
std::map<long, std::string> byPid(std::string const & out)
{
    std::map<long, std::string> groups;
    long pid = -1;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        unsigned n = 0, hex = 0;
        char close = 0;
        if (std::sscanf(line.c_str(), "PID %u (0x%x%c", &n, &hex, &close) == 3 && n == hex
            && close == ')' && line == "PID " + std::to_string(n) + " (0x" + [&] {
                   std::ostringstream h;
                   h << std::hex << n;
                   return h.str();
               }() + ")") {
            pid = n;
            groups[pid];
            continue;
        }
        groups[pid] += line + "\n";
    }
    return groups;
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
        EXPECT_EQ(byPid(r.out), c.expected);

        std::vector<std::string> argv = c.command;
        argv.insert(argv.end(), {"-r", on500.ts});
        r = run(argv, std::chrono::seconds(90));
        SCOPED_TRACE("-r");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(byPid(r.out), c.expected);
    }

    // One PID: the text as it always was, no PID line.
    Result r = emulate({}, on500.ts, {SECTIONSNIFFER, "-p", "500"}, dir / "stats");
    EXPECT_EQ(r.out, on500.sections);
}
