#ifndef VELK_EXAMPLES_DVBDEC_OPTIONS_HH
#define VELK_EXAMPLES_DVBDEC_OPTIONS_HH

// The command line of the sniffer programs, read with getopt_long. Without
// options a program runs as it always did: adapter 0, demux 0, its own PID.

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <getopt.h>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Examples/DVBdec/Input.hh"

#ifndef VELK_VERSION
#define VELK_VERSION "unknown"
#endif

namespace dvbdec {

struct Options
{
    char const * program = "";    // the program's name, for its messages
    std::string input;            // -r: a recorded stream, "-" standard input; empty: the adapter
    unsigned adapter = 0;
    unsigned demux = 0;
    unsigned pid = 0;
    unsigned tableId = 0x3E;      // sectionsniffer
    unsigned long count = 0;      // sections or reads; 0 for no limit
    std::string pcap;             // sectionsniffer: datagrams to this file, "-" standard output
    std::string recording;        // dvrsniffer: the packets read to this file, "-" likewise
    bool quiet = false;
    bool stats = false;

    /// The text goes nowhere: asked for, or standard output carries a file.
    bool textOff() const { return quiet || pcap == "-" || recording == "-"; }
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

} // namespace detail

/// Reads the options into `o`. Returns the exit status when the program is
/// to end at once (0 after --help or --version, 2 after a bad command line,
/// with one line on `err` and a hint), nothing when it is to run.
inline std::optional<int> parseOptions(int argc, char ** argv, ProgramInfo const & info,
                                       Options & o, std::ostream & out, std::ostream & err)
{
    bool const sections = info.kind == ProgramInfo::Sections;
    o.pid = info.defaultPid;
    o.program = info.name;

    std::vector<option> longOptions = {
        {"help", no_argument, nullptr, 'h'},     {"version", no_argument, nullptr, 'V'},
        {"adapter", required_argument, nullptr, 'a'}, {"demux", required_argument, nullptr, 'd'},
        {"pid", required_argument, nullptr, 'p'},  {"count", required_argument, nullptr, 'n'},
        {"quiet", no_argument, nullptr, 'q'},      {"stats", no_argument, nullptr, 's'},
        {"read", required_argument, nullptr, 'r'},
    };
    std::string shortOptions = ":hVa:d:p:n:qsr:";
    if (sections) {
        longOptions.push_back({"table-id", required_argument, nullptr, 't'});
        longOptions.push_back({"pcap", required_argument, nullptr, 'w'});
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
            out << info.name << " (velk) " << VELK_VERSION << "\n" << std::flush;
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
            if (!number("PID", 0, 0x1FFF, v))
                return 2;
            o.pid = unsigned(v);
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
        case 's':
            o.stats = true;
            break;
        case ':':
            if (std::string(argv[optind - 1]).compare(0, 2, "--") == 0)
                return bad(std::string("option '") + argv[optind - 1] + "' requires an argument");
            return bad(std::string("option requires an argument -- '") + char(optopt) + "'");
        default:
            if (optopt)
                return bad(std::string("invalid option -- '") + char(optopt) + "'");
            return bad(std::string("unrecognized option '") + argv[optind - 1] + "'");
        }
    }
    if (optind < argc)
        return bad(std::string("unexpected argument '") + argv[optind] + "'");
    return std::nullopt;
}

} // namespace dvbdec

#endif
