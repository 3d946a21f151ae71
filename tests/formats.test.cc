// SPDX-License-Identifier: BSD-2-Clause
// The line and JSON formats end to end, on the bundled capture and on
// generated streams: the JSON read back by Python's json and compared with
// the text output field by field, the line format's IP fields with tshark's
// decode of the pcap file of the same run, and the error records in the
// stream of records as on standard error.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "tests/Streams.hh"

using namespace velk::e2e;
using velk::dvbemu::test::readFile;

namespace {

std::vector<std::string> lines(std::string const & text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::string write(TempDir const & dir, std::string const & name, std::string const & text)
{
    std::string const path = dir / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

struct Play
{
    char const * what;
    std::string ts;                 // a file, or empty for a stream of tsgen
    std::vector<std::string> tsgen;
    std::string summary;            // what the check says of the JSON
};

} // namespace

TEST(SnifferFormats, JsonReadsBackAsTheTextShowsEachSection)
{
    VELK_REQUIRE_EMULATOR();
    std::vector<Play> const cases = {
        {"the bundled capture", FIXTURES "/demo.ts", {},
         "sections 11 too_short 0 overflow 0 lost_datagram 0\n"},
        {"sizes up to the longest section", "", {"-n", "6", "--sizes", "1,16,17,1400,4052,0"},
         "sections 6 too_short 0 overflow 0 lost_datagram 0\n"},
        {"payload edges and short sections", "",
         {"-n", "6", "--fault", "short:0:16", "--fault", "short:1:17", "--fault", "short:2:12",
          "--fault", "short:3:9", "--fault", "short:4:11"},
         // The short sections' headers are made up: one is a section 3 of 4
         // with none before it.
         "sections 4 too_short 2 overflow 0 lost_datagram 1\n"},
        // Sections 3 and 8 lost, 13 dropped for its CRC: each takes its
        // datagram with it.
        {"split and broken", "",
         {"-n", "12", "--split", "2", "--noise", "--fault", "lost-start:3", "--fault",
          "lost-start:8", "--fault", "bad-crc:13"},
         "sections 21 too_short 0 overflow 0 lost_datagram 3\n"},
    };
    for (Play const & c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string ts = c.ts;
        if (ts.empty())
            ts = makeStream(dir, c.tsgen).ts;
        Result text = underEmulator(SECTIONSNIFFER, ts);
        Result json = emulate({"--quiet"}, ts, {SECTIONSNIFFER, "-T", "json"}, "/dev/null");
        EXPECT_EQ(json.status, 0);
        // The error lines stay on standard error.
        EXPECT_EQ(json.err, text.err);
        EXPECT_EQ(count(json.out, "\n"), count(json.out, "}\n"));
        Result check = velk::dvbemu::test::run({"python3", FORMATS_CHECK, "sections",
                                                write(dir, "text", text.out),
                                                write(dir, "json", json.out)});
        EXPECT_EQ(check.status, 0) << check.err;
        EXPECT_EQ(check.out, c.summary) << check.err;
        EXPECT_EQ(count(text.err, "truncated packet"), count(json.out, "\"type\":\"too_short\""));
    }

    for (std::string const & ts : {std::string(FIXTURES "/demo.ts"), std::string()}) {
        TempDir dir;
        std::string const stream =
            ts.empty() ? makeStream(dir, {"--pack", "--noise", "-n", "5", "--dvr-packets", "60"}).ts
                       : ts;
        Result text = underEmulator(DVRSNIFFER, stream);
        Result json = emulate({"--quiet"}, stream, {DVRSNIFFER, "--format=json"}, "/dev/null");
        EXPECT_EQ(json.status, 0);
        Result check = velk::dvbemu::test::run({"python3", FORMATS_CHECK, "dvr",
                                                write(dir, "text", text.out),
                                                write(dir, "json", json.out)});
        EXPECT_EQ(check.status, 0) << check.err;
        EXPECT_EQ(check.out, "reads " + std::to_string(count(text.out, "\n")) + " pids 271\n");
    }
}

namespace {

/// "src.port > dst.port UDP-length time" of each line of the line format
/// that shows an IP datagram; with `times`, the time too.
std::string lineFields(std::string const & out, bool times)
{
    std::string fields;
    for (std::string const & l : lines(out)) {
        std::size_t const ip = l.find(": IP ");
        if (ip == std::string::npos)
            continue;
        std::istringstream in(l.substr(ip + 5));
        std::string src, arrow, dst, udp, length, n;
        in >> src >> arrow >> dst >> udp >> length >> n;
        dst.pop_back();   // the colon
        fields += src + " > " + dst + " " + std::to_string(std::stoul(n) + 8);
        if (times)
            fields += " " + l.substr(0, l.find(' '));
        fields += "\n";
    }
    return fields;
}

/// The same from tshark's decode of a pcap file.
std::string tsharkFields(std::string const & pcap, bool times)
{
    Result r = velk::dvbemu::test::run({"tshark", "-r", pcap, "-T", "fields", "-e", "ip.src", "-e",
                                        "udp.srcport", "-e", "ip.dst", "-e", "udp.dstport", "-e",
                                        "udp.length", "-e", "frame.time_epoch"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string fields;
    for (std::string const & l : lines(r.out)) {
        std::istringstream in(l);
        std::string src, sport, dst, dport, length, time;
        in >> src >> sport >> dst >> dport >> length >> time;
        fields += src + "." + sport + " > " + dst + "." + dport + " " + length;
        // Nanoseconds; the pcap file has microseconds.
        if (times)
            fields += " " + time.substr(0, time.find('.') + 7);
        fields += "\n";
    }
    return fields;
}

} // namespace

TEST(SnifferFormats, TheLineFormatsIpFieldsAreTsharksDecodeOfThePcapOfTheSameRun)
{
    VELK_REQUIRE_EMULATOR();
    if (!haveProgram("tshark"))
        GTEST_SKIP() << "tshark is needed (scripts/setup-deps installs it)";
    struct Case
    {
        char const * what;
        std::vector<std::string> tsgen;
        bool times;   // a datagram in one section: the line's time is the pcap record's
    } const cases[] = {
        {"one section per datagram", {"-n", "9", "--sizes", "1,64,1000,1472,4000", "--noise",
                                      "--src", "10.9.8.7", "--dst", "224.0.0.251", "--sport",
                                      "5353", "--dport", "5353"}, true},
        {"datagrams in three sections", {"-n", "5", "--split", "3", "--sizes", "3000,200",
                                         "--pack"}, false},
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Stream const s = makeStream(dir, c.tsgen);
        std::string const pcap = dir / "mpe.pcap";
        Result r = emulate({"--quiet"}, s.ts,
                           {SECTIONSNIFFER, "-T", "line", "--tt", "-w", pcap, "--print"}, "/dev/null");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(count(r.out, "\n"), splitDumps(s.sections).size()) << "one line per section";
        std::string const got = lineFields(r.out, c.times);
        EXPECT_NE(got, "");
        EXPECT_EQ(got, tsharkFields(pcap, c.times));
    }
}

TEST(SnifferFormats, ErrorsAreRecordsInTheSameStreamAndLinesOnStandardError)
{
    VELK_REQUIRE_EMULATOR();
    TempDir dir;
    // Section 2 is 9 bytes long; section 5 of a datagram in two is lost.
    Stream const s = makeStream(dir, {"-n", "4", "--split", "2", "--fault", "short:2:9",
                                      "--fault", "lost-start:5"});
    Result r = emulate({"--quiet"}, s.ts, {SECTIONSNIFFER, "-T", "line"}, "/dev/null");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, s.errors);
    std::vector<std::string> got = lines(r.out);
    ASSERT_EQ(got.size(), 9u) << r.out;
    // Without their times: sections 0 and 1; section 2 too short, which
    // loses the datagram of section 3; 4; 6, whose datagram lacks section 5,
    // then 7.
    for (std::string & l : got)
        l = l.substr(l.find(" PID "));
    std::string const mac = " MAC 01:00:5e:01:02:03";
    char const * const expected[] = {
        " section 0/1 ", " section 1/1 ", nullptr, " section 1/1 ", nullptr, " section 0/1 ",
        " section 0/1 ", nullptr, " section 1/1 "};
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (!expected[i])
            continue;
        EXPECT_EQ(got[i].find(" PID 500 table 0x3e" + mac + expected[i]), 0u) << got[i];
    }
    EXPECT_EQ(got[2], " PID 500 too short: 9 bytes");
    EXPECT_EQ(got[4], " PID 500 lost datagram:" + mac + " section 1/1");
    EXPECT_EQ(got[7], " PID 500 lost datagram:" + mac + " section 0/1");
}
