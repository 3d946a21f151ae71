// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_EXAMPLES_DVBDEC_OPTIONS_HH
#define VELK_EXAMPLES_DVBDEC_OPTIONS_HH

// The command line of the sniffer programs, read with getopt_long. Without
// options a program runs as it always did: adapter 0, demux 0, its own PID.

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <net/if.h>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Examples/DVBdec/Input.hh"
#include "Examples/DVBdec/Version.hh"

namespace dvbdec {

struct Options
{
    enum Format { Text, Line, Json };

    /// Holds a stop of the reader of 100 ms at 150 Mbit/s (1.9 MB), in the
    /// demultiplexer's buffer of each section filter and in the DVR device's.
    static constexpr unsigned long defaultBufferSize = 2ul << 20;

    unsigned adapter = 0;
    unsigned demux = 0;
    unsigned pid = 0;             // the first of pids
    std::vector<unsigned> pids;   // -p: one or more, in the order given
    bool autoPids = false;        // -p auto: the MPE streams of the PAT and PMTs
    unsigned tableId = 0x3E;      // sectionsniffer
    unsigned long count = 0;      // sections or reads; 0 for no limit
    std::string pcap;             // sectionsniffer: datagrams to this file, "-" standard output
    std::string recording;        // dvrsniffer: the packets read to this file, "-" likewise
    std::string tun;              // sectionsniffer: datagrams to this TUN interface
    Format format = Text;
    bool epochTime = false;       // times as seconds since the epoch
    bool print = false;           // the text also beside a file
    bool lineBuffered = false;    // the text flushed after each record
    unsigned long bufferSize = defaultBufferSize;  // of the input, in bytes
    std::string input;            // -r: a recorded stream, "-" standard input; empty: the adapter
    bool quiet = false;
    bool stats = false;

    /// Each record's text is preceded by a line naming its PID.
    bool severalPids() const { return autoPids || pids.size() > 1; }

    /// The text goes nowhere: asked for, standard output carries a file, or
    /// a file is written and the text is not asked for (as tcpdump -w).
    bool textOff() const
    {
        if (quiet || pcap == "-" || recording == "-")
            return true;
        return !print && (!pcap.empty() || !recording.empty());
    }
};

struct ProgramInfo
{
    enum Kind { Sections, Dvr };

    char const * name;
    Kind kind;
    unsigned defaultPid;
    char const * usage;   // the whole --help text
    InputFactory openInput;   // what the run reads from
};

namespace detail {

    /// A number in decimal, or in hexadecimal after "0x", from `min` to `max`.
    inline bool parseNumber(char const * text, unsigned long min, unsigned long max,
                            unsigned long & value)
    {
        bool const hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        char const * digits = hex ? text + 2 : text;
        // strtoul would take a sign or leading blanks too.
        unsigned char const first = static_cast<unsigned char>(*digits);
        if (!(hex ? std::isxdigit(first) : std::isdigit(first)))
            return false;
        char * end = nullptr;
        errno = 0;
        unsigned long const v = std::strtoul(digits, &end, hex ? 16 : 10);
        if (errno != 0 || *end != '\0' || v < min || v > max)
            return false;
        value = v;
        return true;
    }

    /// PIDs separated by commas, each as parseNumber takes it; a PID given
    /// twice counts once.
    inline bool parsePids(char const * text, std::vector<unsigned> & pids)
    {
        std::vector<unsigned> list;
        std::string const all(text);
        std::size_t start = 0;
        for (;;) {
            std::size_t const comma = all.find(',', start);
            std::string const one = all.substr(start, comma - start);
            unsigned long v = 0;
            if (!parseNumber(one.c_str(), 0, 0x1FFF, v))
                return false;
            bool seen = false;
            for (unsigned p : list)
                seen = seen || p == v;
            if (!seen)
                list.push_back(unsigned(v));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        pids = list;
        return true;
    }

    /// A size in bytes, decimal, with an optional suffix k (KiB) or M (MiB).
    inline bool parseSize(char const * text, unsigned long min, unsigned long max,
                          unsigned long & value)
    {
        std::string digits(text);
        unsigned long unit = 1;
        if (!digits.empty() && (digits.back() == 'k' || digits.back() == 'K'))
            unit = 1ul << 10;
        else if (!digits.empty() && digits.back() == 'M')
            unit = 1ul << 20;
        if (unit != 1)
            digits.pop_back();
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        unsigned long v = 0;
        if (!parseNumber(digits.c_str(), 0, max / unit, v) || v * unit < min)
            return false;
        value = v * unit;
        return true;
    }

} // namespace detail

/// Reads the options into `o`. Returns the exit status when the program is
/// to end at once (0 after --help or --version, 2 after a bad command line,
/// with one line on `err` and a hint), nothing when it is to run.
namespace detail {
    // Long options without a letter.
    enum { longTt = 256, longPrint, longTun };
} // namespace detail

inline std::optional<int> parseOptions(int argc, char ** argv, ProgramInfo const & info,
                                       Options & o, std::ostream & out, std::ostream & err)
{
    using namespace detail;
    bool const sections = info.kind == ProgramInfo::Sections;
    o.pid = info.defaultPid;
    o.pids = {info.defaultPid};

    std::vector<option> longOptions = {
        {"help", no_argument, nullptr, 'h'},     {"version", no_argument, nullptr, 'V'},
        {"adapter", required_argument, nullptr, 'a'}, {"demux", required_argument, nullptr, 'd'},
        {"pid", required_argument, nullptr, 'p'},  {"count", required_argument, nullptr, 'n'},
        {"quiet", no_argument, nullptr, 'q'},      {"stats", no_argument, nullptr, 's'},
        {"format", required_argument, nullptr, 'T'}, {"tt", no_argument, nullptr, longTt},
        {"print", no_argument, nullptr, longPrint}, {"line-buffered", no_argument, nullptr, 'l'},
        {"buffer-size", required_argument, nullptr, 'B'},
        {"read", required_argument, nullptr, 'r'},
    };
    std::string shortOptions = ":hVa:d:p:n:qsT:lB:r:";
    if (sections) {
        longOptions.push_back({"table-id", required_argument, nullptr, 't'});
        longOptions.push_back({"pcap", required_argument, nullptr, 'w'});
        longOptions.push_back({"tun", required_argument, nullptr, longTun});
        shortOptions += "t:w:";
    } else {
        longOptions.push_back({"output", required_argument, nullptr, 'o'});
        shortOptions += "o:";
    }
    longOptions.push_back({nullptr, 0, nullptr, 0});

    auto bad = [&](std::string const & what) {
        err << info.name << ": " << what << "\n"
            << "Try '" << info.name << " --help' for more information.\n" << std::flush;
        return 2;
    };
    auto number = [&](char const * name, unsigned long min, unsigned long max,
                      unsigned long & value) {
        if (detail::parseNumber(optarg, min, max, value))
            return true;
        std::string const range = max == static_cast<unsigned long>(-1)
            ? "at least " + std::to_string(min)
            : std::to_string(min) + " to " + std::to_string(max);
        bad(std::string("invalid ") + name + " '" + optarg + "' (" + range + ")");
        return false;
    };

    // Parsed afresh on every call (tests call it more than once).
    optind = 0;
    opterr = 0;
    int c;
    while ((c = ::getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr)) != -1) {
        unsigned long v = 0;
        switch (c) {
        case 'h':
            out << info.usage << std::flush;
            return 0;
        case 'V':
            out << versionText(info.name) << std::flush;
            return 0;
        case 'a':
            if (!number("adapter number", 0, 255, v))
                return 2;
            o.adapter = unsigned(v);
            break;
        case 'd':
            if (!number("demux number", 0, 255, v))
                return 2;
            o.demux = unsigned(v);
            break;
        case 'p':
            if (sections && std::string(optarg) == "auto") {
                o.autoPids = true;
                break;
            }
            o.autoPids = false;
            if (!parsePids(optarg, o.pids))
                return bad(std::string("invalid PID '") + optarg + "' (0 to 8191)");
            o.pid = o.pids.front();
            break;
        case 't':
            if (!number("table id", 0, 0xFF, v))
                return 2;
            o.tableId = unsigned(v);
            break;
        case 'n':
            if (!number("count", 1, static_cast<unsigned long>(-1), v))
                return 2;
            o.count = v;
            break;
        case 'w':
            if (*optarg == '\0')
                return bad("empty file name for --pcap");
            o.pcap = optarg;
            break;
        case 'o':
            if (*optarg == '\0')
                return bad("empty file name for --output");
            o.recording = optarg;
            break;
        case 'r':
            if (*optarg == '\0')
                return bad("empty file name for --read");
            o.input = optarg;
            break;
        case 'q':
            o.quiet = true;
            break;
        case 'T':
            if (std::string(optarg) == "text")
                o.format = Options::Text;
            else if (std::string(optarg) == "line")
                o.format = Options::Line;
            else if (std::string(optarg) == "json")
                o.format = Options::Json;
            else
                return bad(std::string("invalid format '") + optarg + "' (text, line or json)");
            break;
        case longTt:
            o.epochTime = true;
            break;
        case longPrint:
            o.print = true;
            break;
        case 'l':
            o.lineBuffered = true;
            break;
        case 'B':
            // One section at least; the emulator's and a sane kernel's limit.
            if (!parseSize(optarg, 4096, 1ul << 30, o.bufferSize))
                return bad(std::string("invalid buffer size '") + optarg
                           + "' (4096 to 1073741824 bytes, or with k or M: 4k to 1024M)");
            break;
        case longTun:
            if (*optarg == '\0' || std::strlen(optarg) >= IFNAMSIZ)
                return bad(std::string("invalid interface name '") + optarg + "'");
            o.tun = optarg;
            break;
        case 's':
            o.stats = true;
            break;
        case ':':
            if (std::string(argv[optind - 1]).compare(0, 2, "--") == 0)
                return bad(std::string("option '") + argv[optind - 1] + "' requires an argument");
            return bad(std::string("option requires an argument -- '") + char(optopt) + "'");
        default: {
            std::string const arg = argv[optind - 1];
            if (arg.compare(0, 2, "--") == 0) {
                // A long option given an argument it does not take.
                std::size_t const eq = arg.find('=');
                if (optopt && eq != std::string::npos)
                    return bad("option '" + arg.substr(0, eq) + "' doesn't allow an argument");
                return bad("unrecognized option '" + arg + "'");
            }
            return bad(std::string("invalid option -- '") + char(optopt) + "'");
        }
        }
    }
    if (optind < argc)
        return bad(std::string("unexpected argument '") + argv[optind] + "'");
    return std::nullopt;
}

} // namespace dvbdec

#endif
