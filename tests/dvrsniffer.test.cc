// SPDX-License-Identifier: BSD-2-Clause
// dvrsniffer, unmodified, on the emulated adapter.

#include <gtest/gtest.h>

#include "tests/Streams.hh"

using namespace velk::e2e;

// Runs dvrsniffer over generated streams and a stored one, comparing its whole standard output
// with the expected text, so a missing, extra or reordered line fails.
TEST(DvrSniffer, OneLinePerPacketOfItsPid)
{
    VELK_REQUIRE_EMULATOR();
    struct Case { char const * what; std::vector<std::string> args; };
    std::vector<Case> cases = {
        {"only the DVR PID", {"-n", "0", "--dvr-packets", "40"}},
        {"among sections and noise", {"--pack", "--noise", "-n", "20", "--dvr-packets", "300"}},
    };
    for (auto const & c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Stream s = makeStream(dir, c.args);
        Result r = underEmulator(DVRSNIFFER, s.ts, {}, dir / "stats");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, s.dvr);
        // Status 0 does not prove this: the program also ends with 0 after reporting overflows on
        // standard error.
        EXPECT_EQ(r.err, "");
    }
}

TEST(DvrSniffer, BundledDemoStream)
{
    VELK_REQUIRE_EMULATOR();
    Result r = underEmulator(DVRSNIFFER, FIXTURES "/demo.ts");
    EXPECT_EQ(r.status, 0) << r.err;
    // The expected output is a stored file too, so it must change together with demo.ts.
    EXPECT_EQ(r.out, velk::dvbemu::test::readFile(FIXTURES "/demo.dvr"));
}
