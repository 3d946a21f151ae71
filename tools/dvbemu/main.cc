// dvbemu: runs a command against an emulated DVB adapter that replays a
// recorded transport stream, inside a private mount namespace.

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <system_error>
#include <vector>
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/dvbemu/Demux.hh"
#include "tools/dvbemu/Feeder.hh"
#include "tools/dvbemu/FuseServer.hh"
#include "tools/dvbemu/Sandbox.hh"

using namespace velk::dvbemu;

namespace {

char const usage[] =
    "usage: dvbemu [OPTIONS] [STREAM.ts | -] -- COMMAND [ARGS...]\n"
    "Runs COMMAND with an emulated /dev/dvb/adapter0 (demux0, dvr0) whose frontend\n"
    "plays STREAM (a recorded MPEG transport stream; - for standard input).\n"
    "When the stream has been read, and every reader has drained its buffer,\n"
    "COMMAND gets SIGTERM; dvbemu exits with COMMAND's status.\n"
    "\n"
    "  -r, --rate RATE        play live at RATE bits per second (suffix k, M, G);\n"
    "                         slow readers then lose data, as on a real adapter.\n"
    "                         Default: paced by the readers, nothing is lost\n"
    "  -w, --wait-filters N   start playing when N filters have started (default 1)\n"
    "  -a, --adapter N        appear as /dev/dvb/adapterN (default 0)\n"
    "  -k, --kill-after SEC   SIGKILL COMMAND if it has not ended SEC seconds after\n"
    "                         SIGTERM (default 5)\n"
    "  -s, --stats FILE       write the closing statistics to FILE\n"
    "  -q, --quiet            no closing statistics\n"
    "  -d, --debug            trace every FUSE request on standard error\n"
    "  -h, --help             show this help\n"
    "\n"
    "Without STREAM the frontend is silent; writing a stream into dvr0 feeds the\n"
    "filters instead, as on a real adapter. Needs root, or unprivileged user\n"
    "namespaces and a /dev/fuse the user may open.\n";

[[noreturn]] void fail(std::string const & message)
{
    std::fprintf(stderr, "dvbemu: %s\n", message.c_str());
    std::exit(1);
}

[[noreturn]] void badUsage(std::string const & message)
{
    std::fprintf(stderr, "dvbemu: %s\n%s", message.c_str(), usage);
    std::exit(2);
}

std::uint64_t parseRate(char const * text)
{
    char * end = nullptr;
    errno = 0;
    double value = std::strtod(text, &end);
    double scale = 1;
    if (end && *end) {
        switch (*end) {
        case 'k': case 'K': scale = 1e3; break;
        case 'm': case 'M': scale = 1e6; break;
        case 'g': case 'G': scale = 1e9; break;
        default: badUsage(std::string("bad rate: ") + text);
        }
        if (end[1])
            badUsage(std::string("bad rate: ") + text);
    }
    if (errno || end == text || !(value * scale >= 188 * 8) || value * scale > 1e12)
        badUsage(std::string("bad rate (at least 1504 bits per second): ") + text);
    return std::uint64_t(value * scale);
}

unsigned long parseNumber(char const * text, char const * what, unsigned long max)
{
    char * end = nullptr;
    errno = 0;
    unsigned long value = std::strtoul(text, &end, 10);
    if (errno || end == text || *end || value > max)
        badUsage(std::string("bad ") + what + ": " + text);
    return value;
}

std::uint64_t nowUs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1000000u + std::uint64_t(ts.tv_nsec) / 1000u;
}

void printStats(FILE * out, std::string const & stream, Feeder const & feeder, Demux const & demux,
                std::string const & ending)
{
    if (!stream.empty())
        std::fprintf(out, "dvbemu: %s: %llu bytes played, %llu packets to the demux\n",
                     stream.c_str(), (unsigned long long)feeder.bytesFed(),
                     (unsigned long long)demux.packetsIn());
    // Ends a line; answers the kernel refused (the reader had gone) are
    // named only when there were any.
    auto endLine = [out](std::uint64_t undelivered, char const * what) {
        if (undelivered)
            std::fprintf(out, ", %llu %s not delivered", (unsigned long long)undelivered, what);
        std::fprintf(out, "\n");
    };
    for (auto const & s : demux.filterStats()) {
        std::fprintf(out, "dvbemu: filter %u: %s", s.id, filterKindName(s.kind));
        if (s.pid >= 0)
            std::fprintf(out, " pid %d", s.pid);
        if (s.kind == FilterKind::Section) {
            std::fprintf(out, ": %llu sections read (%llu bytes), %llu dropped by CRC, "
                         "%llu lost by overflow",
                         (unsigned long long)s.sections, (unsigned long long)s.bytes,
                         (unsigned long long)s.crcDropped, (unsigned long long)s.overflowLost);
            endLine(s.undelivered, "sections");
        } else if (s.kind == FilterKind::TsTap) {
            std::fprintf(out, ": %llu packets to dvr0\n", (unsigned long long)s.packets);
        } else if (s.kind == FilterKind::Unset || s.kind == FilterKind::Decoder) {
            std::fprintf(out, "\n");
        } else {
            std::fprintf(out, ": %llu packets passed, %llu bytes read, %llu lost by overflow",
                         (unsigned long long)s.packets, (unsigned long long)s.bytes,
                         (unsigned long long)s.overflowLost);
            endLine(s.undelivered, "bytes");
        }
    }
    auto const & dvr = demux.dvrStats();
    if (dvr.bytes || dvr.overflowLost || dvr.written || dvr.undelivered) {
        std::fprintf(out, "dvbemu: dvr0: %llu bytes read (%llu packets), %llu packets lost by "
                     "overflow, %llu bytes written",
                     (unsigned long long)dvr.bytes, (unsigned long long)(dvr.bytes / 188),
                     (unsigned long long)dvr.overflowLost, (unsigned long long)dvr.written);
        endLine(dvr.undelivered, "bytes");
    }
    std::fprintf(out, "dvbemu: command %s\n", ending.c_str());
}

} // namespace

int main(int argc, char ** argv)
{
    int split = 1;
    while (split < argc && std::strcmp(argv[split], "--") != 0)
        ++split;
    for (int i = 1; i < split; ++i)
        if (!std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--help")) {
            std::fputs(usage, stdout);
            return 0;
        }
    if (split >= argc - 1)
        badUsage("no command given after --");

    std::uint64_t rate = 0;
    unsigned waitFilters = 1;
    unsigned adapter = 0;
    unsigned killAfter = 5;
    std::string statsFile;
    bool quiet = false, debug = false;
    static option const longOptions[] = {
        {"rate", required_argument, nullptr, 'r'},
        {"wait-filters", required_argument, nullptr, 'w'},
        {"adapter", required_argument, nullptr, 'a'},
        {"kill-after", required_argument, nullptr, 'k'},
        {"stats", required_argument, nullptr, 's'},
        {"quiet", no_argument, nullptr, 'q'},
        {"debug", no_argument, nullptr, 'd'},
        {nullptr, 0, nullptr, 0}};
    opterr = 0;
    int opt;
    while ((opt = getopt_long(split, argv, "r:w:a:k:s:qd", longOptions, nullptr)) != -1) {
        switch (opt) {
        case 'r': rate = parseRate(optarg); break;
        case 'w': waitFilters = unsigned(parseNumber(optarg, "filter count", 256)); break;
        case 'a': adapter = unsigned(parseNumber(optarg, "adapter number", 255)); break;
        case 'k': killAfter = unsigned(parseNumber(optarg, "time", 86400)); break;
        case 's': statsFile = optarg; break;
        case 'q': quiet = true; break;
        case 'd': debug = true; break;
        default: badUsage(std::string("unknown option: ") + argv[optind - 1]);
        }
    }
    std::string stream;
    if (optind < split)
        stream = argv[optind++];
    if (optind < split)
        badUsage(std::string("unexpected argument: ") + argv[optind]);
    std::vector<std::string> command(argv + split + 1, argv + argc);

    int streamFd = -1;
    if (stream == "-")
        streamFd = dup(STDIN_FILENO);
    else if (!stream.empty())
        streamFd = open(stream.c_str(), O_RDONLY | O_CLOEXEC);
    if (!stream.empty() && streamFd < 0)
        fail(stream + ": " + std::strerror(errno));
    if (streamFd >= 0)
        fcntl(streamFd, F_SETFD, FD_CLOEXEC);

    FILE * statsOut = stderr;
    if (!statsFile.empty() && !(statsOut = std::fopen(statsFile.c_str(), "we")))
        fail(statsFile + ": " + std::strerror(errno));

    sigset_t handled, previous;
    sigemptyset(&handled);
    for (int sig : {SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        sigaddset(&handled, sig);
    sigset_t blocked = handled;
    sigaddset(&blocked, SIGTTOU);  // to hand the terminal back at the end
    sigprocmask(SIG_BLOCK, &blocked, &previous);
    int sigFd = signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
    if (sigFd < 0)
        fail(std::string("signalfd: ") + std::strerror(errno));

    uid_t uid = geteuid();
    gid_t gid = getegid();
    Demux demux;
    FuseServer::Options options;
    options.uid = uid;
    options.gid = gid;
    options.debug = debug;
    FuseServer server(demux, options);
    std::string adapterDir;
    try {
        enterPrivateNamespace();
        adapterDir = layDevices(adapter);
        server.mount(adapterDir);
    } catch (std::system_error const & e) {
        fail(e.what());
    }

    // Children the command leaves behind come to us, to be reaped.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    int tty = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    pid_t child = spawnCommand(command, previous, tty);
    Feeder feeder(demux, streamFd, rate, waitFilters);

    int status = 0;
    bool exited = false, stopping = false, killed = false, leftovers = false;
    unsigned forwarded = 0;
    std::uint64_t killAt = 0;
    // Served until the command and everything it started in its process
    // group have ended.
    auto groupAlive = [&] { return kill(-child, 0) == 0 || errno != ESRCH; };
    while (!exited || groupAlive()) {
        std::uint64_t now = nowUs();
        demux.expire(now / 1000);
        server.dispatch();

        if (!stopping && streamFd >= 0 && feeder.finished() && demux.drained()) {
            // The stream is over and every reader has what it carried.
            kill(-child, SIGTERM);
            stopping = true;
            killAt = now + std::uint64_t(killAfter) * 1000000u;
        }
        if (exited && !stopping) {
            // What the command left running in its group goes with it.
            kill(-child, SIGTERM);
            stopping = leftovers = true;
            killAt = now + std::uint64_t(killAfter) * 1000000u;
        }
        if (stopping && !killed && now >= killAt) {
            kill(-child, SIGKILL);
            killed = true;
        }

        std::optional<std::uint64_t> wake = feeder.wakeUs();
        if (auto d = demux.nextDeadline())
            wake = std::min(wake.value_or(~0ull), *d * 1000);
        if (stopping && !killed)
            wake = std::min(wake.value_or(~0ull), killAt);
        if (exited)
            wake = std::min(wake.value_or(~0ull), now + 20000);  // to see the group end
        int timeout = -1;
        if (wake)
            timeout = *wake <= now ? 0 : int(std::min<std::uint64_t>((*wake - now + 999) / 1000, 60000));

        pollfd fds[3] = {{server.fd(), POLLIN, 0}, {sigFd, POLLIN, 0}, {-1, POLLIN, 0}};
        if (feeder.wantsInput())
            fds[2].fd = streamFd;
        if (poll(fds, 3, timeout) < 0 && errno != EINTR)
            fail(std::string("poll: ") + std::strerror(errno));

        if (fds[1].revents) {
            signalfd_siginfo si;
            while (read(sigFd, &si, sizeof si) == ssize_t(sizeof si)) {
                int sig = int(si.ssi_signo);
                if (sig == SIGCHLD) {
                    int st;
                    for (pid_t p; (p = waitpid(-1, &st, WNOHANG)) > 0;)
                        if (p == child) {
                            status = st;
                            exited = true;
                        }
                } else if (sig != SIGPIPE) {
                    // A terminal's signal reached the command already.
                    if (si.ssi_code != SI_KERNEL)
                        kill(-child, ++forwarded > 1 ? SIGKILL : sig);
                }
            }
        }
        if (fds[0].revents)
            server.process();
        if (server.ended())
            break;
        feeder.step(nowUs(), fds[2].revents != 0);
    }
    if (!exited) {
        kill(-child, SIGKILL);
        waitpid(child, &status, 0);
    }
    if (tty >= 0 && tcgetpgrp(tty) == child)
        tcsetpgrp(tty, getpgrp());
    server.unmount();

    std::string ending;
    int code;
    if (WIFEXITED(status)) {
        code = WEXITSTATUS(status);
        ending = "exited with status " + std::to_string(code);
    } else {
        code = 128 + WTERMSIG(status);
        ending = std::string("killed by signal ") + strsignal(WTERMSIG(status));
    }
    if (stopping && !leftovers)
        ending += " after the end of the stream";
    if (feeder.error())
        std::fprintf(stderr, "dvbemu: %s: %s\n", stream.c_str(), std::strerror(feeder.error()));
    if (!quiet)
        printStats(statsOut, stream, feeder, demux, ending);
    if (statsOut != stderr)
        std::fclose(statsOut);
    return code;
}
