#include "tests/Streams.hh"

#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace velk::e2e {

Stream makeStream(TempDir const & dir, std::vector<std::string> const & args)
{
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
    if (stats.empty())
        argv.push_back("--quiet");
    else
        argv.insert(argv.end(), {"--stats", stats});
    argv.insert(argv.end(), options.begin(), options.end());
    if (!stream.empty())
        argv.push_back(stream);
    argv.insert(argv.end(), {"--", program});
    return dvbemu::test::run(argv, std::chrono::seconds(90));
}

bool emulatorUnavailable(std::string & why)
{
    if (geteuid() == 0)
        return false;
    Result r = dvbemu::test::run({DVBEMU, "-q", "--", "true"});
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
        if (unitStart && (((p[1] & 0x1fu) << 8) | p[2]) == pid && starts++ == index)
            break;
    }
    if (at + 188 > data.size())
        throw std::runtime_error("no section " + std::to_string(index) + " in " + ts);
    std::ofstream(head, std::ios::binary) << data.substr(0, at);
    std::ofstream(tail, std::ios::binary) << data.substr(at);
}

std::vector<std::string> splitDumps(std::string const & expected)
{
    static std::string const heading = "Datagram Section (MPE):\n";
    std::vector<std::string> out;
    std::size_t at = expected.find(heading);
    while (at != std::string::npos) {
        std::size_t next = expected.find(heading, at + heading.size());
        out.push_back(expected.substr(at, next == std::string::npos ? next : next - at));
        at = next;
    }
    return out;
}

} // namespace velk::e2e
