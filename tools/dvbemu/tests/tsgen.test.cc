// SPDX-License-Identifier: BSD-2-Clause
// The stream tool against the demux model: what tsgen says a receiver
// delivers is what the emulator's demux delivers from the same stream.

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>

#include "tools/dvbemu/Demux.hh"
#include "tools/dvbemu/tests/TestProcess.hh"
#include "tools/dvbemu/tests/TestStream.hh"

using namespace velk::dvbemu;
using namespace velk::dvbemu::test;


TEST(StreamTool, ReceiverModelAgreesWithTheDemux)
{
    // The predictions are for the sniffers' own filters (sections of PID
    // 500, table 0x3E; PID 271 to dvr0), wherever the stream puts its data.
    struct Case
    {
        char const * what;
        std::vector<std::string> args;
        bool sections, dvr;  // the filters get any
        std::uint16_t pid = 500, dvrPid = 271;
        std::uint8_t tableId = 0x3E;
    };
    std::vector<Case> cases = {
        {"plain", {}, true, true},
        {"packed with noise", {"--pack", "--noise"}, true, true},
        {"faults, packed", {"--pack", "--noise", "--fault", "bad-crc:1", "--fault", "short:3:9",
                            "--fault", "cc-error:5", "--fault", "lost-start:8", "-n", "14"},
         true, true},
        {"faults, one section per packet", {"--fault", "cc-error:2", "--fault", "lost-start:4",
                                            "--fault", "short:6:16", "-n", "9"}, true, true},
        {"split datagrams", {"--split", "3", "--sizes", "3000,50", "--pack"}, true, true},
        {"sections on another PID", {"--pid", "501"}, false, true},
        {"sections of another table", {"--table-id", "0x3f"}, false, true},
        {"DVR packets on another PID", {"--dvr-pid", "272"}, true, false},
        {"filters moved with the stream", {"--pid", "501", "--table-id", "0x3f", "--dvr-pid",
                                           "272", "--filter-pid", "501", "--filter-table-id",
                                           "0x3f", "--filter-dvr-pid", "272"}, true, true,
         501, 272, 0x3F},
    };
    for (auto const & c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::vector<std::string> argv = {TSGEN, "-o", dir / "s.ts", "--manifest", dir / "m.json",
                                         "--expect-dvr", dir / "dvr"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Result r = run(argv);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string ts = readFile(dir / "s.ts");
        ASSERT_EQ(ts.size() % 188, 0u);

        Demux demux;
        unsigned id = 0;
        demux.openFilter(id);
        auto p = sectionFilter(c.pid, c.tableId, DMX_CHECK_CRC | DMX_IMMEDIATE_START);
        ASSERT_EQ(demux.ioctl(id, DMX_SET_FILTER, 0, &p, sizeof p), 0);
        unsigned tap = 0;
        demux.openFilter(tap);
        auto t = pesFilter(c.dvrPid);
        ASSERT_EQ(demux.ioctl(tap, DMX_SET_PES_FILTER, 0, &t, sizeof t), 0);
        ASSERT_EQ(demux.openDvr(O_RDONLY), 0);
        std::vector<std::string> got;
        std::string dvr;
        for (std::size_t at = 0; at < ts.size(); at += 188) {
            demux.feed(reinterpret_cast<std::uint8_t const *>(ts.data()) + at, 188);
            for (;;) {
                ReadRequest rq;
                rq.count = 4096;
                demux.read(id, rq);
                if (rq.error)
                    break;
                got.push_back(toHex(rq.data));
            }
            ReadRequest rq;
            rq.count = 188;
            demux.readDvr(rq);
            if (!rq.error)
                dvr += std::to_string(rq.data.size()) + "\n";
        }
        auto expected = deliveredInManifest(readFile(dir / "m.json"));
        EXPECT_EQ(!expected.empty(), c.sections);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(!dvr.empty(), c.dvr);
        EXPECT_EQ(dvr, readFile(dir / "dvr"));
    }
}

TEST(StreamTool, SameArgumentsSameStream)
{
    TempDir dir;
    for (char const * name : {"a.ts", "b.ts"})
        ASSERT_EQ(run({TSGEN, "-o", dir / name, "--noise", "--pack"}).status, 0);
    EXPECT_EQ(readFile(dir / "a.ts"), readFile(dir / "b.ts"));
}

TEST(StreamTool, RejectsBadRequests)
{
    TempDir dir;
    for (std::vector<std::string> bad : {std::vector<std::string>{"--fault", "nonsense:1"},
                                          {"--fault", "short:1:3"},
                                          {"--sizes", "5000"}}) {
        std::vector<std::string> argv = {TSGEN, "-o", dir / "x.ts"};
        argv.insert(argv.end(), bad.begin(), bad.end());
        Result r = run(argv);
        EXPECT_NE(r.status, 0) << bad[0] << " " << bad[1];
        EXPECT_FALSE(r.err.empty());
    }
}
