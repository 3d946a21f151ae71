// SPDX-License-Identifier: BSD-2-Clause
#include "Examples/DVBdec/Options.hh"

#include <sstream>
#include <string>
#include <vector>
#include <gtest/gtest.h>

using dvbdec::Options;
using dvbdec::ProgramInfo;

namespace {

ProgramInfo const sections = {"sectionsniffer", ProgramInfo::Sections, 500, "sections usage\n", nullptr};
ProgramInfo const dvr = {"dvrsniffer", ProgramInfo::Dvr, 271, "dvr usage\n", nullptr};

struct Parsed
{
    std::optional<int> exit;
    Options options;
    std::string out, err;
};

Parsed parse(ProgramInfo const & info, std::vector<std::string> args)
{
    args.insert(args.begin(), info.name);
    std::vector<char *> argv;
    for (std::string & a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    Parsed p;
    std::ostringstream out, err;
    p.exit = dvbdec::parseOptions(int(args.size()), argv.data(), info, p.options, out, err);
    p.out = out.str();
    p.err = err.str();
    return p;
}

std::string options(Options const & o)
{
    return "adapter=" + std::to_string(o.adapter) + " demux=" + std::to_string(o.demux)
        + " pid=" + std::to_string(o.pid) + " table=" + std::to_string(o.tableId)
        + " count=" + std::to_string(o.count) + " pcap=" + o.pcap + " output=" + o.recording
        + " quiet=" + std::to_string(o.quiet) + " stats=" + std::to_string(o.stats)
        + " textOff=" + std::to_string(o.textOff());
}

// The options beside those of the programs' first versions.
std::string newOptions(Options const & o)
{
    return "format=" + std::to_string(o.format) + " tt=" + std::to_string(o.epochTime)
        + " print=" + std::to_string(o.print) + " l=" + std::to_string(o.lineBuffered)
        + " buffer=" + std::to_string(o.bufferSize) + " tun=" + o.tun
        + " textOff=" + std::to_string(o.textOff());
}

} // namespace

TEST(Options, AreReadInShortAndLongFormWithTheDefaultsForTheRest)
{
    struct Case
    {
        ProgramInfo const * info;
        std::vector<std::string> args;
        char const * expected;
    };
    Case const cases[] = {
        {&sections, {},
         "adapter=0 demux=0 pid=500 table=62 count=0 pcap= output= quiet=0 stats=0 textOff=0"},
        {&dvr, {},
         "adapter=0 demux=0 pid=271 table=62 count=0 pcap= output= quiet=0 stats=0 textOff=0"},
        {&sections, {"-a", "2", "-d", "1", "-p", "0x1f5", "-t", "0x3f", "-n", "7", "-q", "-s"},
         "adapter=2 demux=1 pid=501 table=63 count=7 pcap= output= quiet=1 stats=1 textOff=1"},
        {&sections, {"--adapter=3", "--demux", "4", "--pid=8191", "--table-id=255", "--count=1",
                     "--quiet", "--stats"},
         "adapter=3 demux=4 pid=8191 table=255 count=1 pcap= output= quiet=1 stats=1 textOff=1"},
        // A file and no text, as tcpdump -w.
        {&sections, {"-w", "out.pcap"},
         "adapter=0 demux=0 pid=500 table=62 count=0 pcap=out.pcap output= quiet=0 stats=0 textOff=1"},
        // The pcap on standard output: nothing else goes there.
        {&sections, {"--pcap", "-"},
         "adapter=0 demux=0 pid=500 table=62 count=0 pcap=- output= quiet=0 stats=0 textOff=1"},
        {&dvr, {"-p", "0", "-o", "rec.ts", "-sq"},
         "adapter=0 demux=0 pid=0 table=62 count=0 pcap= output=rec.ts quiet=1 stats=1 textOff=1"},
        {&dvr, {"--output=-"},
         "adapter=0 demux=0 pid=271 table=62 count=0 pcap= output=- quiet=0 stats=0 textOff=1"},
    };
    for (Case const & c : cases) {
        Parsed p = parse(*c.info, c.args);
        SCOPED_TRACE(c.info->name + (" " + ::testing::PrintToString(c.args)));
        EXPECT_FALSE(p.exit);
        EXPECT_EQ(options(p.options), c.expected);
        EXPECT_EQ(p.out + p.err, "");
    }
}

TEST(Options, FormatsBuffersAndTheTextBesideAFile)
{
    struct Case
    {
        ProgramInfo const * info;
        std::vector<std::string> args;
        char const * expected;
    };
    Case const cases[] = {
        {&sections, {}, "format=0 tt=0 print=0 l=0 buffer=2097152 tun= textOff=0"},
        {&sections, {"-T", "line", "--tt", "-l"}, "format=1 tt=1 print=0 l=1 buffer=2097152 tun= textOff=0"},
        {&dvr, {"--format=json", "--line-buffered"}, "format=2 tt=0 print=0 l=1 buffer=2097152 tun= textOff=0"},
        {&sections, {"-Ttext"}, "format=0 tt=0 print=0 l=0 buffer=2097152 tun= textOff=0"},
        {&sections, {"-w", "a.pcap", "--print"}, "format=0 tt=0 print=1 l=0 buffer=2097152 tun= textOff=0"},
        {&dvr, {"-o", "a.ts", "--print"}, "format=0 tt=0 print=1 l=0 buffer=2097152 tun= textOff=0"},
        {&dvr, {"-o", "a.ts"}, "format=0 tt=0 print=0 l=0 buffer=2097152 tun= textOff=1"},
        // Standard output carries the file: --print cannot put text there.
        {&sections, {"-w", "-", "--print"}, "format=0 tt=0 print=1 l=0 buffer=2097152 tun= textOff=1"},
        {&sections, {"-q", "--print"}, "format=0 tt=0 print=1 l=0 buffer=2097152 tun= textOff=1"},
        {&sections, {"-B", "4096"}, "format=0 tt=0 print=0 l=0 buffer=4096 tun= textOff=0"},
        {&sections, {"-B", "8k"}, "format=0 tt=0 print=0 l=0 buffer=8192 tun= textOff=0"},
        {&dvr, {"--buffer-size=16M"}, "format=0 tt=0 print=0 l=0 buffer=16777216 tun= textOff=0"},
        {&dvr, {"-B", "1024M"}, "format=0 tt=0 print=0 l=0 buffer=1073741824 tun= textOff=0"},
        {&sections, {"--tun", "dvb0"}, "format=0 tt=0 print=0 l=0 buffer=2097152 tun=dvb0 textOff=0"},
    };
    for (Case const & c : cases) {
        Parsed p = parse(*c.info, c.args);
        SCOPED_TRACE(c.info->name + (" " + ::testing::PrintToString(c.args)));
        EXPECT_FALSE(p.exit);
        EXPECT_EQ(newOptions(p.options), c.expected);
        EXPECT_EQ(p.out + p.err, "");
    }
}

TEST(Options, HelpAndVersionGoToStandardOutputWithStatus0)
{
    for (char const * arg : {"-h", "--help"}) {
        Parsed p = parse(sections, {"-p", "1", arg, "--bogus"});
        EXPECT_EQ(p.exit, 0);
        EXPECT_EQ(p.out, "sections usage\n");
        EXPECT_EQ(p.err, "");
    }
    for (char const * arg : {"-V", "--version"}) {
        Parsed p = parse(dvr, {arg});
        EXPECT_EQ(p.exit, 0);
        EXPECT_EQ(p.out.rfind("dvrsniffer (velk) ", 0), 0u) << p.out;
        EXPECT_EQ(p.out.substr(p.out.find('\n')), "\nLicense: BSD-2-Clause\n");
        EXPECT_EQ(p.err, "");
    }
}

TEST(Options, ABadCommandLineIsOneLineAHintAndStatus2)
{
    struct Case
    {
        ProgramInfo const * info;
        std::vector<std::string> args;
        char const * line;
    };
    Case const cases[] = {
        {&sections, {"--bogus"}, "unrecognized option '--bogus'"},
        {&sections, {"-x"}, "invalid option -- 'x'"},
        {&sections, {"-qx"}, "invalid option -- 'x'"},
        // Each program has only its own options.
        {&dvr, {"-t", "1"}, "invalid option -- 't'"},
        {&dvr, {"--pcap=a"}, "unrecognized option '--pcap=a'"},
        {&sections, {"-o", "a"}, "invalid option -- 'o'"},
        {&sections, {"-p"}, "option requires an argument -- 'p'"},
        {&sections, {"--pid"}, "option '--pid' requires an argument"},
        {&sections, {"-p", "8192"}, "invalid PID '8192' (0 to 8191)"},
        {&sections, {"--pid=-1"}, "invalid PID '-1' (0 to 8191)"},
        {&sections, {"--pid="}, "invalid PID '' (0 to 8191)"},
        {&sections, {"-p", " 5"}, "invalid PID ' 5' (0 to 8191)"},
        {&sections, {"-p", "5x"}, "invalid PID '5x' (0 to 8191)"},
        {&sections, {"-p", "0x"}, "invalid PID '0x' (0 to 8191)"},
        {&sections, {"-t", "256"}, "invalid table id '256' (0 to 255)"},
        {&sections, {"-a", "99999999999999999999"},
         "invalid adapter number '99999999999999999999' (0 to 255)"},
        {&dvr, {"-d", "x"}, "invalid demux number 'x' (0 to 255)"},
        {&dvr, {"-n", "0"}, "invalid count '0' (at least 1)"},
        {&dvr, {"-o", ""}, "empty file name for --output"},
        {&sections, {"-w", ""}, "empty file name for --pcap"},
        {&sections, {"extra"}, "unexpected argument 'extra'"},
        {&sections, {"-T", "xml"}, "invalid format 'xml' (text, line or json)"},
        {&dvr, {"--format="}, "invalid format '' (text, line or json)"},
        {&dvr, {"--tun", "x"}, "unrecognized option '--tun'"},
        {&sections, {"--tun", "a-name-of-16-chr"}, "invalid interface name 'a-name-of-16-chr'"},
        {&sections, {"--tun="}, "invalid interface name ''"},
        {&dvr, {"--tt=1"}, "option '--tt' doesn't allow an argument"},
    };
    std::string const sizeRange = "' (4096 to 1073741824 bytes, or with k or M: 4k to 1024M)";
    Case const sizes[] = {
        {&sections, {"-B", "4095"}, "4095"},
        {&sections, {"-B", "3k"}, "3k"},
        {&dvr, {"-B", "1025M"}, "1025M"},
        {&dvr, {"-B", "1G"}, "1G"},
        {&dvr, {"-B", "k"}, "k"},
        {&dvr, {"-B", "0x2000"}, "0x2000"},
        {&dvr, {"-B", "-8k"}, "-8k"},
        {&dvr, {"-B", "99999999999999999999k"}, "99999999999999999999k"},
    };
    auto expectBad = [](Case const & c, std::string const & line) {
        Parsed p = parse(*c.info, c.args);
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(p.exit, 2);
        EXPECT_EQ(p.out, "");
        EXPECT_EQ(p.err, std::string(c.info->name) + ": " + line + "\nTry '" + c.info->name
                             + " --help' for more information.\n");
    };
    for (Case const & c : cases)
        expectBad(c, c.line);
    for (Case const & c : sizes)
        expectBad(c, "invalid buffer size '" + std::string(c.line) + sizeRange);
}

TEST(Options, SeveralPidsAreAListInTheOrderGiven)
{
    struct Case
    {
        ProgramInfo const * info;
        std::vector<std::string> args;
        std::vector<unsigned> pids;
        bool several;
    };
    Case const cases[] = {
        {&sections, {}, {500}, false},
        {&sections, {"-p", "500,501,0x1F5"}, {500, 501}, true},
        {&sections, {"--pid=0x1f5,500"}, {501, 500}, true},
        {&dvr, {"-p", "271,272"}, {271, 272}, true},
        {&dvr, {"-p", "300"}, {300}, false},
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.info->name + (" " + ::testing::PrintToString(c.args)));
        Parsed p = parse(*c.info, c.args);
        EXPECT_FALSE(p.exit);
        EXPECT_EQ(c.pids, p.options.pids);
        EXPECT_EQ(c.pids.front(), p.options.pid);
        EXPECT_EQ(c.several, p.options.severalPids());
    }
    Parsed a = parse(sections, {"-p", "auto"});
    EXPECT_FALSE(a.exit);
    EXPECT_TRUE(a.options.autoPids);
    EXPECT_TRUE(a.options.severalPids());
    // The last -p counts.
    EXPECT_FALSE(parse(sections, {"-p", "auto", "-p", "500"}).options.autoPids);
    Parsed d = parse(dvr, {"-p", "auto"});
    EXPECT_EQ(d.exit, std::optional<int>(2));
    EXPECT_EQ(d.err, "dvrsniffer: invalid PID 'auto' (0 to 8191)\n"
                     "Try 'dvrsniffer --help' for more information.\n");
    for (char const * bad : {"500,", ",500", "500,,501", "500,8192", "500;501"}) {
        SCOPED_TRACE(bad);
        Parsed p = parse(sections, {"-p", bad});
        EXPECT_EQ(p.exit, std::optional<int>(2));
        EXPECT_EQ(p.err, std::string("sectionsniffer: invalid PID '") + bad
                             + "' (0 to 8191)\nTry 'sectionsniffer --help' for more information.\n");
    }
}
