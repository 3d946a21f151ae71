// SPDX-License-Identifier: BSD-2-Clause
// Both programs reading a recorded stream (-r) instead of an adapter: the
// same output as the same stream gives on the emulated adapter, for each
// option, and bad input told apart clearly.

#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include "tests/Streams.hh"

using namespace velk::e2e;
using velk::dvbemu::test::readFile;
using velk::dvbemu::test::run;

namespace {

// Runs the program under the emulator, which plays the stream to it. The arguments are passed on
// as they are, so the result can be set against reading() with the same list.
Result onEmulator(std::string const & program, std::string const & ts,
                  std::vector<std::string> const & args)
{
    std::vector<std::string> argv = {DVBEMU, "--quiet", ts, "--", program};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, std::chrono::seconds(90));
}

// The counterpart of onEmulator(): the program runs on its own and takes the stream through -r.
Result reading(std::string const & program, std::string const & ts,
               std::vector<std::string> const & args)
{
    std::vector<std::string> argv = {program, "-r", ts};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, std::chrono::seconds(90));
}

void writeFile(std::string const & path, std::string const & data)
{
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before a program is started on it. Binary mode keeps each byte as given.
    std::ofstream(path, std::ios::binary) << data;
}

// What a run wrote to `file` (-w or -o), comparable across runs: the
// datagrams of a pcap file without their capture times, a recording as it is.
std::string written(std::string const & file, bool pcap)
{
    return pcap ? tcpdumpWithoutTimes(file).out : readFile(file);
}

} // namespace

// Runs every command on every stream twice, on the emulated adapter and with -r, and expects the
// same from both. No expected text is stored, so a new stream or option needs only a new entry in
// its list.
TEST(ReadStream, GivesWhatTheEmulatedAdapterGives)
{
    VELK_REQUIRE_EMULATOR();
    TempDir dir;
    // Every capture under tests/data, and streams of the stream tool.
    std::vector<std::string> streams = {FIXTURES "/demo.ts"};
    // Between them these cover packed sections, noise on other PIDs, sizes from 1 byte up to 4052,
    // damaged and short sections, datagrams split over sections, and PIDs other than the defaults.
    std::vector<std::vector<std::string>> generated = {
        {"--pack", "--noise", "-n", "15", "--dvr-packets", "60"},
        {"--sizes", "1,40,1400,4052", "-n", "8", "--fault", "bad-crc:1", "--fault", "cc-error:3",
         "--fault", "lost-start:5", "--fault", "short:6:9", "--dvr-packets", "20"},
        {"--split", "3", "--sizes", "2500,90", "-n", "4", "--pid", "600", "--dvr-pid", "300"},
    };
    // Each stream gets a directory of its own, so all of them can have the same file name.
    for (std::size_t i = 0; i < generated.size(); ++i) {
        std::string const sub = dir / ("g" + std::to_string(i));
        ASSERT_EQ(run({"mkdir", "-p", sub}).status, 0);
        std::vector<std::string> args = {TSGEN, "-o", sub + "/s.ts"};
        args.insert(args.end(), generated[i].begin(), generated[i].end());
        ASSERT_EQ(run(args).status, 0);
        streams.push_back(sub + "/s.ts");
    }
    // `file` is the name of the output file, or empty for none. It is appended as the last
    // argument, so `args` of such a case must end in the option that takes it, -w or -o.
    struct Case { char const * program; std::vector<std::string> args; char const * file; bool pcap; };
    // PID 600 and PID 300 are those of the last generated stream. On the others these cases check
    // that both ways agree when the filter differs from the stream's own PIDs.
    std::vector<Case> const cases = {
        {SECTIONSNIFFER, {}, "", false},
        {SECTIONSNIFFER, {"-p", "600", "-s"}, "", false},
        {SECTIONSNIFFER, {"-t", "0x3f"}, "", false},
        {SECTIONSNIFFER, {"-n", "3"}, "", false},
        {SECTIONSNIFFER, {"-q", "-s"}, "", false},
        {SECTIONSNIFFER, {"-q", "-w"}, "out.pcap", true},
        {DVRSNIFFER, {}, "", false},
        {DVRSNIFFER, {"-p", "300", "-s"}, "", false},
        {DVRSNIFFER, {"-n", "5"}, "", false},
        {DVRSNIFFER, {"-q", "-s", "-o"}, "out.ts", false},
    };
    for (std::string const & ts : streams)
        for (Case const & c : cases) {
            std::vector<std::string> args = c.args;
            std::string const file = *c.file ? dir / c.file : "";
            if (!file.empty())
                args.push_back(file);
            std::string options;
            for (std::string const & a : args)
                options += " " + a;
            SCOPED_TRACE(std::string(c.program) + options + " on " + ts);
            Result emu = onEmulator(c.program, ts, args);
            // Has to be read before the second run, which writes to the same path. Read later, the
            // file would be compared with itself.
            std::string const emuFile = file.empty() ? "" : written(file, c.pcap);
            Result r = reading(c.program, ts, args);
            // Checked besides the comparison, so that two runs failing in the same way do not
            // pass.
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.status, emu.status);
            EXPECT_EQ(r.out, emu.out);
            EXPECT_EQ(r.err, emu.err);
            if (!file.empty()) {
                EXPECT_EQ(written(file, c.pcap), emuFile);
            }
        }
    // Standard input, as from a pipe.
    Result fromPipe = run({"sh", "-c", std::string("cat \"$1\" | \"$0\" -r - -s"), SECTIONSNIFFER,
                           streams[1]});
    // Index 1 is the first generated stream, as the recorded demo is at 0. In the pipe above, $0
    // is the program and $1 the stream.
    Result emu = onEmulator(SECTIONSNIFFER, streams[1], {"-s"});
    EXPECT_EQ(fromPipe.status, 0) << fromPipe.err;
    EXPECT_EQ(fromPipe.out, emu.out);
    EXPECT_EQ(fromPipe.err, emu.err);
}

TEST(ReadStream, BadInputIsToldApartAndNothingReadableIsLost)
{
    TempDir dir;
    std::string const demo = readFile(FIXTURES "/demo.ts");
    std::string const sections = readFile(FIXTURES "/demo.sections");
    // The cut lies on a packet boundary, 20 * 188 = 3760 bytes in, so the garbage put there
    // damages no packet and the sections must come out complete.
    std::string const cut = demo.substr(0, 188 * 20), rest = demo.substr(188 * 20);
    // Long enough for many packets, yet without a single 0x47, the sync byte each packet starts
    // with.
    writeFile(dir / "text", std::string(10000, 'x'));
    writeFile(dir / "short-text", "not a stream\n");
    writeFile(dir / "empty", "");
    writeFile(dir / "ends-inside", demo + demo.substr(0, 100));
    // Garbage before the first packet and between two of them.
    writeFile(dir / "garbage", std::string(33, '\0') + cut + std::string(500, '\x11') + rest);
    struct Case
    {
        char const * what;
        std::string file;
        int status;
        std::string out;
        std::string err;   // after "sectionsniffer: FILE: "
    };
    // An empty file is a stream without packets and ends with status 0, while a few bytes of text
    // are an error. Damage around whole packets is reported but keeps status 0. The garbage case
    // expects two lines, so its text carries the second line's prefix itself.
    std::vector<Case> const cases = {
        {"missing", dir / "missing", 1, "", "No such file or directory\n"},
        {"a directory", dir.path(), 1, "", "Is a directory\n"},
        {"not a stream", dir / "text", 1, "", "not an MPEG transport stream\n"},
        {"a short one that is not a stream", dir / "short-text", 1, "",
         "not an MPEG transport stream\n"},
        {"empty", dir / "empty", 0, "", ""},
        {"ending inside a packet", dir / "ends-inside", 0, sections,
         "the stream ends inside a packet, 100 bytes dropped\n"},
        {"garbage", dir / "garbage", 0, sections,
         "lost sync, 33 bytes skipped\nsectionsniffer: " + (dir / "garbage")
             + ": lost sync, 500 bytes skipped\n"},
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.what);
        Result r = run({SECTIONSNIFFER, "-r", c.file});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        // The prefix is expected only where there is a message. Otherwise standard error must be
        // empty.
        EXPECT_EQ(r.err, c.err.empty() ? "" : "sectionsniffer: " + c.file + ": " + c.err);
    }
    Result dvr = run({DVRSNIFFER, "--read", dir / "text"});
    EXPECT_EQ(dvr.status, 1);
    EXPECT_EQ(dvr.err, "dvrsniffer: " + (dir / "text") + ": not an MPEG transport stream\n");
}

// A named pipe without a writer must not block the program where a signal cannot end it in good
// order. Both turns end with status 0 and a statistics line.
TEST(ReadStream, AFifoIsWaitedForInTheLoop)
{
    TempDir dir;
    std::string const fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string const demo = readFile(FIXTURES "/demo.ts");
    for (bool writer : {true, false}) {
        SCOPED_TRACE(writer ? "a writer comes" : "a stop signal before any writer");
        Result r = run({SECTIONSNIFFER, "-r", fifo, "-q", "-s"}, std::chrono::seconds(30), {},
                       [&](int pid) {
                           // Asleep in the loop, not in open().
                           std::string const wchan = "/proc/" + std::to_string(pid) + "/wchan";
                           // Looks every 10 ms, up to 3000 times or 30 seconds, until the kernel
                           // reports the process asleep in epoll. Acting earlier could reach the
                           // program before it waits, and the test would prove nothing.
                           for (int i = 0; i < 3000 && readFile(wchan) != "do_epoll_wait"; ++i)
                               ::usleep(10000);
                           if (writer) {
                               // Opening the pipe for writing waits for a reader. The unnamed
                               // stream closes at the end of the statement, and that end of file
                               // is what finishes the program's run.
                               std::ofstream(fifo, std::ios::binary) << demo;
                           } else {
                               ::kill(pid, SIGTERM);
                           }
                       });
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 0) << r.err;
        // The second text has all counts at 0: the signal leads to a normal end that still prints
        // the statistics, not to a death by SIGTERM.
        EXPECT_EQ(r.err, writer ? "sectionsniffer: 11 sections, 4582 bytes, 0 overflows, 0 too short\n"
                                : "sectionsniffer: 0 sections, 0 bytes, 0 overflows, 0 too short\n");
    }
}
