// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_TESTS_STREAMS_HH
#define VELK_TESTS_STREAMS_HH

#include <map>
#include <string>
#include <vector>

#include "tools/dvbemu/tests/TestProcess.hh"

// Streams for the end-to-end tests, made by the stream tool together with
// the output it works out for them.
namespace velk::e2e {

using dvbemu::test::Result;
using dvbemu::test::TempDir;

struct Stream
{
    std::string ts;
    std::string sections;   // expected standard output of sectionsniffer
    std::string errors;     // its expected standard error
    std::string dvr;        // expected standard output of dvrsniffer
};

Stream makeStream(TempDir const & dir, std::vector<std::string> const & args);

/// Runs `program` under the emulator with `stream` (no stream when empty);
/// the emulator's statistics go to `stats` when given, else nowhere.
Result underEmulator(std::string const & program, std::string const & stream,
                     std::vector<std::string> const & options = {},
                     std::string const & stats = "");

/// `command` with its arguments under the emulator given `emuOptions`,
/// playing `stream`, with the emulator's statistics in `stats`.
Result emulate(std::vector<std::string> const & emuOptions, std::string const & stream,
               std::vector<std::string> const & command, std::string const & stats);

/// The emulator cannot run on this machine (neither root nor user namespaces).
bool emulatorUnavailable(std::string & why);

/// Writes `ts` cut in two at the packet that starts section `index` of `pid`
/// (counted from 0): the packets before it to `head`, the rest to `tail`.
void splitAtSection(std::string const & ts, unsigned pid, unsigned index,
                    std::string const & head, std::string const & tail);

/// For `drive overflow`: 40 sections of some 1.4 kB, far beyond a filter's
/// 8 KiB buffer, for the burst while the program is stopped; then five more
/// and a short one whose error line marks the end.
std::vector<std::string> const & overflowStream();

/// Checks what sectionsniffer printed in `drive overflow` with `s` cut
/// after section 40: the overflow reported once, sections lost, the rest
/// complete.
void expectOverflowRun(Stream const & s, std::string const & out, std::string const & err);

/// What `tcpdump -nn -r pcap` prints, each line without its capture time,
/// with tcpdump's status and standard error.
Result tcpdumpWithoutTimes(std::string const & pcap);

/// How often `what` occurs in `text`.
std::size_t count(std::string const & text, std::string const & what);

/// `name` is a command on the PATH.
bool haveProgram(char const * name);

/// The dumps of `expected`, one string per section.
std::vector<std::string> splitDumps(std::string const & expected);

/// The text after each "PID n (0x..)" line of a run with several PIDs, put
/// together per PID; what comes before the first such line is under -1.
std::map<long, std::string> recordsByPid(std::string const & out);

} // namespace velk::e2e

#define VELK_REQUIRE_EMULATOR()                                             \
    do {                                                                    \
        std::string why_;                                                   \
        if (::velk::e2e::emulatorUnavailable(why_))                         \
            GTEST_SKIP() << "the emulated adapter cannot run here: " << why_; \
    } while (0)

#endif
