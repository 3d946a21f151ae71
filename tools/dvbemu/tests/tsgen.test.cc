// The stream tool against the demux model: what tsgen says a receiver
// delivers is what the emulator's demux delivers from the same stream.

#include <cstring>
#include <gtest/gtest.h>

#include "tools/dvbemu/Demux.hh"
#include "tools/dvbemu/tests/TestProcess.hh"
#include "tools/dvbemu/tests/TestStream.hh"

using namespace velk::dvbemu;
using namespace velk::dvbemu::test;


TEST(StreamTool, ReceiverModelAgreesWithTheDemux)
{
    struct Case { char const * what; std::vector<std::string> args; };
    std::vector<Case> cases = {
        {"plain", {}},
        {"packed with noise", {"--pack", "--noise"}},
        {"faults, packed", {"--pack", "--noise", "--fault", "bad-crc:1", "--fault", "short:3:9",
                            "--fault", "cc-error:5", "--fault", "lost-start:8", "-n", "14"}},
        {"faults, one section per packet", {"--fault", "cc-error:2", "--fault", "lost-start:4",
                                            "--fault", "short:6:16", "-n", "9"}},
        {"split datagrams", {"--split", "3", "--sizes", "3000,50", "--pack"}},
    };
    for (auto const & c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::vector<std::string> argv = {TSGEN, "-o", dir / "s.ts", "--manifest", dir / "m.json"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Result r = run(argv);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string ts = readFile(dir / "s.ts");
        ASSERT_EQ(ts.size() % 188, 0u);

        Demux demux;
        unsigned id = 0;
        demux.openFilter(id);
        auto p = sectionFilter(500, 0x3E, DMX_CHECK_CRC | DMX_IMMEDIATE_START);
        demux.ioctl(id, DMX_SET_FILTER, 0, &p, sizeof p);
        std::vector<std::string> got;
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
        }
        auto expected = deliveredInManifest(readFile(dir / "m.json"));
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(got, expected);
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
