// The stream tool against the demux model: what tsgen says a receiver
// delivers is what the emulator's demux delivers from the same stream.

#include <cstring>
#include <gtest/gtest.h>

#include "tools/dvbemu/Demux.hh"
#include "tools/dvbemu/TestProcess.hh"

using namespace velk::dvbemu;
using namespace velk::dvbemu::test;

namespace {

std::vector<std::string> hexOfDelivered(std::string const & manifest)
{
    // The manifest is tsgen's own JSON; only "hex" and "delivered" are read.
    std::vector<std::string> out;
    std::size_t at = 0;
    while ((at = manifest.find("\"hex\": \"", at)) != std::string::npos) {
        at += 8;
        std::size_t end = manifest.find('"', at);
        std::string hex = manifest.substr(at, end - at);
        std::size_t flag = manifest.find("\"delivered\": ", end);
        if (manifest.compare(flag + 13, 4, "true") == 0)
            out.push_back(hex);
        at = end;
    }
    return out;
}

std::string toHex(std::vector<std::uint8_t> const & bytes)
{
    static char const digits[] = "0123456789abcdef";
    std::string s;
    for (auto b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

} // namespace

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
        dmx_sct_filter_params p;
        std::memset(&p, 0, sizeof p);
        p.pid = 500;
        p.filter.filter[0] = 0x3E;
        p.filter.mask[0] = 0xFF;
        p.flags = DMX_CHECK_CRC | DMX_IMMEDIATE_START;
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
        auto expected = hexOfDelivered(readFile(dir / "m.json"));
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
