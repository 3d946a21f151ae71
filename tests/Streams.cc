// SPDX-License-Identifier: BSD-2-Clause
#include "tests/Streams.hh"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <gtest/gtest.h>
#include <stdexcept>
#include <unistd.h>

namespace velk::e2e {

// Makes test streams, runs programs under the emulator and takes their printed output apart for
// comparison. A test first makes a stream with the texts it should yield, then plays it to a
// program and splits, groups or counts what came back. The runs hand back status and both outputs
// for the test to judge, whereas a stream that cannot be made or cut throws. No mutable state is
// kept between calls; the functions are linked by the file paths passed from one to the next.
Stream makeStream(TempDir const & dir, std::vector<std::string> const & args)
{
    // The file names are fixed, so a second stream made in the same directory overwrites the first
    // one's files; the three texts are already in memory by then.
    Stream s{dir / "s.ts", "", "", ""};
    std::vector<std::string> argv = {TSGEN, "-o", s.ts, "--expect-sections", dir / "s.sections",
                                     "--expect-errors", dir / "s.errors", "--expect-dvr",
                                     dir / "s.dvr"};
    argv.insert(argv.end(), args.begin(), args.end());
    Result r = dvbemu::test::run(argv);
    if (r.status != 0)
        throw std::runtime_error("tsgen failed: " + r.err);
    s.sections = dvbemu::test::readFile(dir / "s.sections");
    s.errors = dvbemu::test::readFile(dir / "s.errors");
    s.dvr = dvbemu::test::readFile(dir / "s.dvr");
    return s;
}

Result underEmulator(std::string const & program, std::string const & stream,
                     std::vector<std::string> const & options, std::string const & stats)
{
    std::vector<std::string> argv = {DVBEMU};
    // Without a statistics file the emulator is told to be quiet, so that standard error can be
    // compared as the program's own.
    if (stats.empty())
        argv.push_back("--quiet");
    else
        argv.insert(argv.end(), {"--stats", stats});
    argv.insert(argv.end(), options.begin(), options.end());
    if (!stream.empty())
        argv.push_back(stream);
    // The "--" ends the emulator's own arguments; what follows is the command to run.
    argv.insert(argv.end(), {"--", program});
    return dvbemu::test::run(argv, std::chrono::seconds(90));
}

Result emulate(std::vector<std::string> const & emuOptions, std::string const & stream,
               std::vector<std::string> const & command, std::string const & stats)
{
    std::vector<std::string> argv = {DVBEMU, "--stats", stats};
    argv.insert(argv.end(), emuOptions.begin(), emuOptions.end());
    argv.push_back(stream);
    argv.push_back("--");
    argv.insert(argv.end(), command.begin(), command.end());
    return dvbemu::test::run(argv, std::chrono::seconds(90));
}

bool emulatorUnavailable(std::string & why)
{
    if (geteuid() == 0)
        return false;
    Result r = dvbemu::test::run({DVBEMU, "-q", "--", "true"});
    // Set on success as well, so the text means something only when the function returns true; for
    // root it is left untouched.
    why = r.err;
    return r.status != 0;
}

void splitAtSection(std::string const & ts, unsigned pid, unsigned index,
                    std::string const & head, std::string const & tail)
{
    std::string data = dvbemu::test::readFile(ts);
    std::size_t at = 0;
    for (unsigned starts = 0; at + 188 <= data.size(); at += 188) {
        auto const * p = reinterpret_cast<unsigned char const *>(data.data() + at);
        bool unitStart = p[1] & 0x40;
        // The counter moves only on a unit start of the wanted PID, as && stops at the first false
        // term. With index 2 the third such packet breaks the loop, and `at` is its offset.
        if (unitStart && (((p[1] & 0x1fu) << 8) | p[2]) == pid && starts++ == index)
            break;
    }
    // True only when the loop ran out of whole packets; after a break a full packet still lies at
    // `at`.
    if (at + 188 > data.size())
        throw std::runtime_error("no section " + std::to_string(index) + " in " + ts);
    std::ofstream(head, std::ios::binary) << data.substr(0, at);
    std::ofstream(tail, std::ios::binary) << data.substr(at);
}

std::vector<std::string> const & overflowStream()
{
    static std::vector<std::string> const args = {"-n", "46", "--sizes", "1400", "--dvr-packets",
                                                  "0", "--fault", "short:45:9"};
    return args;
}

void expectOverflowRun(Stream const & s, std::string const & out, std::string const & err)
{
    EXPECT_EQ(err, "velk::SystemException: (75) Value too large for defined data type\n"
                   "velk::TruncatedPacketException: truncated packet\n");
    auto expected = splitDumps(s.sections);
    auto got = splitDumps(out);
    // Of the 46 sections asked for, the short one yields an error line and no dump.
    ASSERT_EQ(expected.size(), 45u);
    // Must be fatal: the iterators `got.end() - 5` below would otherwise point before the
    // beginning.
    ASSERT_GE(got.size(), 5u);
    EXPECT_LT(got.size(), 40u) << "sections were lost";
    EXPECT_TRUE(std::equal(expected.end() - 5, expected.end(), got.end() - 5))
        << "the sections after the overflow all arrive";
    // Together the two comparisons allow a single gap. With 12 dumps, the first 7 must be sections
    // 0 to 6 and the last 5 sections 40 to 44.
    EXPECT_TRUE(std::equal(got.begin(), got.end() - 5, expected.begin()))
        << "what was read before the overflow is the start of the stream";
}

std::vector<std::string> splitDumps(std::string const & expected)
{
    static std::string const heading = "Datagram Section (MPE):\n";
    std::vector<std::string> out;
    std::size_t at = expected.find(heading);
    while (at != std::string::npos) {
        std::size_t next = expected.find(heading, at + heading.size());
        // Each dump runs up to the next heading; the last gets npos as its length and so takes the
        // rest of the text.
        out.push_back(expected.substr(at, next == std::string::npos ? next : next - at));
        at = next;
    }
    return out;
}

std::size_t count(std::string const & text, std::string const & what)
{
    std::size_t n = 0;
    // Going on one character further counts overlapping matches too: "aa" occurs twice in "aaa".
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

bool haveProgram(char const * name)
{
    return dvbemu::test::run({"/bin/sh", "-c", std::string("command -v ") + name}).status == 0;
}

Result tcpdumpWithoutTimes(std::string const & pcap)
{
    Result r = dvbemu::test::run({"tcpdump", "-nn", "-r", pcap});
    std::string lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        lines += line.substr(line.find(' ') + 1) + "\n";
    r.out = lines;
    return r;
}

std::map<long, std::string> recordsByPid(std::string const & out)
{
    std::map<long, std::string> groups;
    long pid = -1;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        unsigned n = 0;
        if (std::sscanf(line.c_str(), "PID %u", &n) == 1) {
            std::ostringstream name;
            name << "PID " << n << " (0x" << std::hex << n << ")";
            // sscanf also accepts lines that merely begin like a heading, so the heading is
            // rebuilt and compared in full: for 500 it must read "PID 500 (0x1f4)".
            if (line == name.str()) {
                pid = n;
                // Creates the entry even if no text follows, so a PID with an empty record still
                // shows up.
                groups[pid];
                continue;
            }
        }
        groups[pid] += line + "\n";
    }
    return groups;
}

} // namespace velk::e2e
