// SPDX-License-Identifier: BSD-2-Clause
// The programs' options on the emulated adapter: other adapters, PIDs and
// table ids, --count, --quiet and --stats, the pcap file read back by the
// field's tools, the transport-stream recording played again, and bad
// command lines that open nothing.

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "tests/Streams.hh"

using namespace velk::e2e;

namespace {

// Returns the first n lines of the text with their newlines. `at` is moved to just past one
// newline per turn, so n = 2 on "a\nb\nc\n" ends with `at` at 4 and gives "a\nb\n". A text with
// fewer than n newlines comes back whole.
std::string firstLines(std::string const & text, unsigned n)
{
    std::size_t at = 0;
    for (unsigned i = 0; i < n && at != std::string::npos; ++i) {
        at = text.find('\n', at);
        // Adding 1 to npos would wrap it to 0, and a text shorter than n lines would come back cut
        // or empty instead of whole.
        if (at != std::string::npos)
            ++at;
    }
    return at == std::string::npos ? text : text.substr(0, at);
}

// Concatenates the first n parts, or all of them when there are fewer. A short vector goes
// unreported here, so a caller that relies on n parts has to check the size itself.
std::string joined(std::vector<std::string> const & parts, unsigned n)
{
    std::string out;
    for (unsigned i = 0; i < n && i < parts.size(); ++i)
        out += parts[i];
    return out;
}

// Works out the byte total that --stats should print from the text of the sections alone: a dump
// with section_length 100 adds 103. The expected number therefore does not come from the program's
// own counters.
unsigned long sectionBytes(std::string const & sections)
{
    // 3 bytes before the section_length field's count.
    unsigned long total = 0;
    std::istringstream in(sections);
    std::string line;
    // The two leading spaces are part of the match, which is made at the start of the line. Lines
    // that begin otherwise add nothing, so a change in the dump's layout shows up as a wrong
    // total, not as an error here.
    std::string const label = "  section_length: ";
    while (std::getline(in, line))
        if (line.compare(0, label.size(), label) == 0)
            total += 3 + std::stoul(line.substr(label.size()));
    return total;
}

std::string const noSuchFile = "velk::SystemException: (2) No such file or directory\n";

/// A device that is not there: the exception's line, then the device.
std::string noDevice(std::string const & program, std::string const & device)
{
    // The device is given relative to /dev/dvb, as in "adapter0/demux1". The exception's text ends
    // with its own newline, so the program's line starts fresh after it.
    return noSuchFile + program + ": /dev/dvb/" + device + "\n";
}

} // namespace

// Plays one stream to each command in a table and compares standard output, standard error and
// exit status in full. A stray line anywhere fails the case, not only a missing section.
TEST(SnifferOptions, SelectAdapterPidTableIdAndCount)
{
    VELK_REQUIRE_EMULATOR();
    TempDir dir;
    // Sections on PID 501 with table id 0x3F, DVR packets on PID 300: none
    // of it is what the programs take without options.
    // tsgen predicts what the programs print with the same filter.
    Stream const s = makeStream(dir, {"-n", "6", "--pid", "501", "--table-id", "0x3f",
                                      "--dvr-pid", "300", "--dvr-packets", "12",
                                      "--filter-pid", "501", "--filter-table-id", "0x3f",
                                      "--filter-dvr-pid", "300"});
    std::vector<std::string> const dumps = splitDumps(s.sections);
    // The --count case joins the first four of these dumps, and joined() would quietly give fewer
    // if the split went wrong. Hence the test stops here when there are not six.
    ASSERT_EQ(dumps.size(), 6u);

    struct Case
    {
        char const * what;
        // Options for the emulator itself, apart from the program's own: they decide which adapter
        // exists, while the command decides which one is asked for.
        std::vector<std::string> emuOptions;
        std::vector<std::string> command;
        std::string out;
        std::string err;
        int status;
    };
    // The same filter is written in both bases: 0x1f5 is 501 and 63 is 0x3f. A missing device
    // gives status 1, whereas a filter that matches nothing is a normal run with status 0 and no
    // output. --count means sections for one program and reads for the other, and one read prints
    // one line.
    Case const cases[] = {
        {"sections by PID and table id", {}, {SECTIONSNIFFER, "-p", "501", "-t", "0x3f"},
         s.sections, s.errors, 0},
        {"the defaults see none of them", {}, {SECTIONSNIFFER}, "", "", 0},
        {"the PID alone is not enough", {}, {SECTIONSNIFFER, "--pid=501"}, "", "", 0},
        {"another adapter", {"--adapter", "3"},
         {SECTIONSNIFFER, "--adapter", "3", "--pid", "0x1f5", "--table-id", "63"}, s.sections,
         s.errors, 0},
        {"adapter 0 is not there", {"--adapter", "3"}, {SECTIONSNIFFER, "-p", "501"}, "",
         noDevice("sectionsniffer", "adapter0/demux0"), 1},
        {"the emulated adapter has one demux", {}, {SECTIONSNIFFER, "-d", "1"}, "",
         noDevice("sectionsniffer", "adapter0/demux1"), 1},
        {"--count sections", {}, {SECTIONSNIFFER, "-p", "501", "-t", "0x3f", "--count", "4"},
         joined(dumps, 4), "", 0},
        {"DVR packets by PID", {}, {DVRSNIFFER, "-p", "300"}, s.dvr, "", 0},
        {"the DVR default sees none of them", {}, {DVRSNIFFER}, "", "", 0},
        {"DVR on another adapter", {"-a", "1"}, {DVRSNIFFER, "-a", "1", "--pid", "300"}, s.dvr,
         "", 0},
        {"--count reads", {}, {DVRSNIFFER, "-p", "300", "-n", "5"}, firstLines(s.dvr, 5), "", 0},
        {"DVR demux 1 is not there", {}, {DVRSNIFFER, "--demux=1"}, "",
         noDevice("dvrsniffer", "adapter0/demux1"), 1},
        {"DVR adapter 2 is not there", {}, {DVRSNIFFER, "-a", "2"}, "",
         noDevice("dvrsniffer", "adapter2/demux0"), 1},
    };
    for (Case const & c : cases) {
        // Every case runs the same assertions below, so this text is what tells a failure's case.
        SCOPED_TRACE(c.what);
        Result r = emulate(c.emuOptions, s.ts, c.command, dir / "stats");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        // A run that had to be stopped is a failure of its own, even if the text it had printed by
        // then matches.
        EXPECT_FALSE(r.timedOut);
    }
}

// Checks that --quiet and --stats work independently: the statistics line is the same with and
// without the sections' text, and it goes to standard error, so standard output holds records
// only.
TEST(SnifferOptions, QuietAndStats)
{
    VELK_REQUIRE_EMULATOR();
    TempDir dir;
    Stream const s = makeStream(dir, {"-n", "7", "--dvr-packets", "9", "--fault", "short:2:9"});
    // The fault option makes a section of 9 bytes. It counts in the program's byte total but is
    // not among the sections' text that sectionBytes() adds up, so its bytes are added by hand.
    // The 9 here has to change with the last number of that option.
    unsigned long const bytes = sectionBytes(s.sections) + 9;

    Result r = emulate({}, s.ts, {SECTIONSNIFFER, "-q", "-s"}, dir / "stats");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The error lines stay: -q drops only the sections.
    EXPECT_EQ(r.err, s.errors + "sectionsniffer: 7 sections, " + std::to_string(bytes)
                         + " bytes, 0 overflows, 1 too short\n");

    r = emulate({}, s.ts, {SECTIONSNIFFER, "--stats"}, dir / "stats");
    EXPECT_EQ(r.status, 0);
    // Without -q the whole text is back on standard output, while the statistics line stays
    // exactly as it was.
    EXPECT_EQ(r.out, s.sections);
    EXPECT_EQ(r.err, s.errors + "sectionsniffer: 7 sections, " + std::to_string(bytes)
                         + " bytes, 0 overflows, 1 too short\n");

    r = emulate({}, s.ts, {DVRSNIFFER, "--quiet", "--stats"}, dir / "stats");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The 9 DVR packets are read one at a time: 9 * 188 = 1692 bytes.
    EXPECT_EQ(r.err, "dvrsniffer: 9 reads, 1692 bytes, 0 overflows\n");
}

// A command line error ends with status 2, distinct from the 1 of a device or file that cannot be
// opened, and is reported before any device is touched.
TEST(SnifferOptions, ABadCommandLineOpensNothing)
{
    VELK_REQUIRE_EMULATOR();
    TempDir dir;
    Stream const s = makeStream(dir, {"-n", "2"});
    struct Case
    {
        std::vector<std::string> command;
        // Only the first line of the message. The hint that follows it is the same for each case
        // and is added in the loop.
        std::string err;
    };
    // 9000 is out of range because a PID has 13 bits, which makes 8191 the highest. -t is an
    // option of the section program alone, so the DVR program has to refuse it.
    Case const cases[] = {
        {{SECTIONSNIFFER, "--bogus"}, "sectionsniffer: unrecognized option '--bogus'\n"},
        {{SECTIONSNIFFER, "-p", "9000"}, "sectionsniffer: invalid PID '9000' (0 to 8191)\n"},
        {{DVRSNIFFER, "-t", "1"}, "dvrsniffer: invalid option -- 't'\n"},
        {{DVRSNIFFER, "stray"}, "dvrsniffer: unexpected argument 'stray'\n"},
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.err);
        Result r = emulate({}, s.ts, c.command, dir / "stats");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // The program's name is taken from the expected message, up to its first colon:
        // "dvrsniffer: invalid option" gives "dvrsniffer".
        std::string const name = c.err.substr(0, c.err.find(':'));
        EXPECT_EQ(r.err, c.err + "Try '" + name + " --help' for more information.\n");
        // The emulator saw no filter: the device was never opened.
        EXPECT_EQ(velk::dvbemu::test::readFile(dir / "stats").find("filter"), std::string::npos);
    }
}

TEST(SnifferOptions, HelpAndVersionNeedNoAdapter)
{
    // No emulator: a program that opened a device here would fail.
    for (std::string program : {SECTIONSNIFFER, DVRSNIFFER}) {
        // The usage and version texts carry the bare name, not the path the program was started
        // with. With no slash in the path, npos + 1 is 0 and the whole string is kept.
        std::string const name = program.substr(program.rfind('/') + 1);
        Result r = velk::dvbemu::test::run({program, "--help"});
        EXPECT_EQ(r.status, 0);
        // rfind() with position 0 can match only at the very start, so this is a test for a
        // prefix. The options listed after the usage line may change freely.
        EXPECT_EQ(r.out.rfind("Usage: " + name + " [OPTION]...\n", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("--count"), std::string::npos);
        EXPECT_EQ(r.err, "");
        r = velk::dvbemu::test::run({program, "-V"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, name + " (velk) " VELK_VERSION "\nLicense: BSD-2-Clause\n");
        EXPECT_EQ(r.err, "");
    }
    // The stream tool says the same in the same words.
    Result r = velk::dvbemu::test::run({TSGEN, "--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "tsgen (velk) " VELK_VERSION "\nLicense: BSD-2-Clause\n");
    EXPECT_EQ(r.err, "");
}

namespace {

/// The datagrams tsgen made with these options, as tshark's fields:
/// source, destination, ports, UDP length.
std::string expectedFields(std::vector<unsigned> const & sizes, unsigned n)
{
    std::string out;
    // The sizes are used in turn, so datagram 4 has the size of datagram 0 again. The UDP length
    // field counts its own 8-byte header: a payload of 64 is shown as 72.
    for (unsigned i = 0; i < n; ++i)
        out += "10.1.2.3\t239.9.8.7\t40000\t5004\t" + std::to_string(8 + sizes[i % sizes.size()])
            + "\n";
    return out;
}

} // namespace

TEST(SnifferOptions, ThePcapFileDecodesDownToUdpInTsharkAndTcpdump)
{
    VELK_REQUIRE_EMULATOR();
    // The comparison needs both decoders, so a machine without either one skips the test instead
    // of failing it.
    if (!haveProgram("tshark") || !haveProgram("tcpdump"))
        GTEST_SKIP() << "tshark and tcpdump are needed (scripts/setup-deps installs them)";
    TempDir dir;
    // These numbers stand a second time as text in the --sizes option below. The two lists have to
    // agree, as the expected lines are built from this one.
    std::vector<unsigned> const sizes = {64, 1000, 17, 1472};
    // Two sections per datagram: the file holds each datagram once, whole.
    Stream const s = makeStream(dir, {"-n", "8", "--sizes", "64,1000,17,1472", "--split", "2",
                                      "--src", "10.1.2.3", "--dst", "239.9.8.7", "--sport",
                                      "40000", "--dport", "5004", "--noise"});
    std::string const pcap = dir / "mpe.pcap";

    // As tcpdump -w: the file and nothing else, unless the text is asked for.
    Result r = emulate({}, s.ts, {SECTIONSNIFFER, "-w", pcap}, dir / "stats");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    std::string const quietly = velk::dvbemu::test::readFile(pcap);
    r = emulate({}, s.ts, {SECTIONSNIFFER, "-w", pcap, "--print"}, dir / "stats");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, s.sections);
    // Only the sizes are compared: each record carries its capture time, which differs between two
    // runs even when the datagrams are the same.
    EXPECT_EQ(velk::dvbemu::test::readFile(pcap).size(), quietly.size());

    std::vector<std::string> const tshark = {"tshark", "-r", pcap, "-T", "fields", "-e", "ip.src",
                                             "-e", "ip.dst", "-e", "udp.srcport", "-e",
                                             "udp.dstport", "-e", "udp.length"};
    r = velk::dvbemu::test::run(tshark);
    EXPECT_EQ(r.status, 0) << r.err;
    // Eight lines for sixteen sections: a datagram split in two must appear once, reassembled.
    EXPECT_EQ(r.out, expectedFields(sizes, 8));

    // Nothing that tshark calls malformed or a bad checksum.
    r = velk::dvbemu::test::run({"tshark", "-r", pcap, "-o", "ip.check_checksum:TRUE", "-Y",
                                 "_ws.malformed || _ws.expert.severity >= warning"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The display filter lets through only frames that are malformed or carry a warning or worse,
    // so empty output means that no frame matched. IP checksum checking is switched on explicitly,
    // as a bad one would otherwise go unnoticed.
    EXPECT_EQ(r.out, "");

    r = tcpdumpWithoutTimes(pcap);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected;
    // tcpdump prints the length of the payload without the UDP header, so 64 stays 64 here where
    // tshark's field says 72.
    for (unsigned i = 0; i < 8; ++i)
        expected += "IP 10.1.2.3.40000 > 239.9.8.7.5004: UDP, length "
            + std::to_string(sizes[i % sizes.size()]) + "\n";
    EXPECT_EQ(r.out, expected);

    // On standard output, with nothing else there.
    r = emulate({}, s.ts, {"/bin/sh", "-c", "exec " + std::string(SECTIONSNIFFER) + " -w - > " + pcap},
                dir / "stats");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The shell's redirection has replaced the file of the earlier runs at the same path, so the
    // same tshark command now reads what came through standard output.
    r = velk::dvbemu::test::run(tshark);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expectedFields(sizes, 8));
}

TEST(SnifferOptions, TheRecordingPlaysAgainAsTheStreamDid)
{
    VELK_REQUIRE_EMULATOR();
    TempDir dir;
    Stream const s = makeStream(dir, {"-n", "5", "--dvr-packets", "40", "--noise"});
    std::string const recording = dir / "rec.ts";

    Result r = emulate({}, s.ts, {DVRSNIFFER, "-o", recording, "--print"}, dir / "stats");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, s.dvr);
    std::string const recorded = velk::dvbemu::test::readFile(recording);
    // Only the 40 packets of the chosen PID are recorded, whole: 40 * 188 = 7520 bytes. The noise
    // in the stream must not be among them.
    EXPECT_EQ(recorded.size(), 40u * 188);

    // Played again: the same lines, and a recording of the recording is
    // the same file.
    std::string const again = dir / "again.ts";
    r = emulate({}, recording, {DVRSNIFFER, "--output", again}, dir / "stats");
    EXPECT_EQ(r.status, 0);
    // With an output file and no --print, the text is left out.
    EXPECT_EQ(r.out, "");
    // Compared inside EXPECT_TRUE so that a failure does not print two binary files, as EXPECT_EQ
    // would.
    EXPECT_TRUE(velk::dvbemu::test::readFile(again) == recorded);

    // On standard output, with nothing else there.
    r = emulate({}, s.ts, {"/bin/sh", "-c", "exec " + std::string(DVRSNIFFER) + " -o - > " + again},
                dir / "stats");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(velk::dvbemu::test::readFile(again) == recorded);
}

TEST(SnifferOptions, AnOutputFileThatCannotBeOpenedIsOneErrorLine)
{
    VELK_REQUIRE_EMULATOR();
    TempDir dir;
    Stream const s = makeStream(dir, {"-n", "2"});
    // The directories are missing as well, so creating the file fails with "No such file or
    // directory".
    std::string const missing = dir / "no/such/dir/file";
    for (auto const & command : {std::vector<std::string>{SECTIONSNIFFER, "-w", missing},
                                 std::vector<std::string>{DVRSNIFFER, "-o", missing}}) {
        SCOPED_TRACE(command[0]);
        Result r = emulate({}, s.ts, command, dir / "stats");
        // Status 1, not 2: the command line itself is valid, and the failure comes from the
        // system.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        std::string const name = command[0].substr(command[0].rfind('/') + 1);
        EXPECT_EQ(r.err, name + ": " + missing + ": No such file or directory\n");
    }
    // A file that cannot be written: named too, once.
    for (auto const & command : {std::vector<std::string>{SECTIONSNIFFER, "-w", "/dev/full"},
                                 std::vector<std::string>{DVRSNIFFER, "-o", "/dev/full"}}) {
        SCOPED_TRACE(command[0]);
        // /dev/full can be opened, but writing to it fails with ENOSPC. This reaches the error
        // path of the writes, which the missing directory above cannot.
        Result r = emulate({}, s.ts, command, dir / "stats");
        EXPECT_EQ(r.status, 1);
        std::string const name = command[0].substr(command[0].rfind('/') + 1);
        // The exact comparison also catches a second report, such as one for a later write or for
        // the close.
        EXPECT_EQ(r.err, name + ": /dev/full: No space left on device\n");
    }
}
