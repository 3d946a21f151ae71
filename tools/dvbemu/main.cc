// SPDX-License-Identifier: BSD-2-Clause
// dvbemu: runs a command against an emulated DVB adapter that replays a
// recorded transport stream, inside a private mount namespace.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>
#include <fcntl.h>
#include <getopt.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Scheduler/Scheduler.hh"
#include "Scheduler/StopSignals.hh"
#include "Socket/FileHandle.hh"
#include "Utils/Exception.hh"
#include "tools/dvbemu/Demux.hh"
#include "tools/dvbemu/Feeder.hh"
#include "tools/dvbemu/FuseServer.hh"
#include "tools/dvbemu/Sandbox.hh"
#include "tools/dvbemu/Trace.hh"

using namespace velk::dvbemu;
using velk::Scheduler;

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
    "  -V, --version          show the version and the licence\n"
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

/// A descriptor for the scheduler to watch. Owned: closed with the last
/// copy. Borrowed: its owner closes it (the FUSE session's).
class Descriptor : public velk::FileHandle
{
public:
    static Descriptor owned(int fd) { return Descriptor(std::make_unique<velk::FileBody>(fd)); }
    static Descriptor borrowed(int fd) { return Descriptor(std::make_unique<Borrowed>(fd)); }

private:
    struct Borrowed : velk::FileBody
    {
        using FileBody::FileBody;
        ~Borrowed() override { fd(-1); }
    };

    explicit Descriptor(std::unique_ptr<velk::FileBody> body) : FileHandle(std::move(body)) {}
};

/// epoll takes pipes, sockets and terminals, but refuses regular files and
/// some devices (/dev/null): those are always readable.
bool pollable(int fd)
{
    int ep = epoll_create1(EPOLL_CLOEXEC);
    if (ep < 0)
        throw velk::SystemException("epoll_create1", errno);
    epoll_event ev{};
    ev.events = EPOLLIN;
    bool ok = epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) == 0;
    ::close(ep);
    return ok;
}

/// One run of the command on the adapter, served from the scheduler: the
/// FUSE requests, the stream, the command's children and the timers.
/// Everything that happens ends in settle(), which moves the stream on and
/// decides how the run goes on; it ends the scheduler's loop when the
/// command and its process group have ended or the adapter went away.
class Run
{
public:
    struct Setup
    {
        int streamFd = -1;
        unsigned killAfter = 5;
    };

    Run(Demux & demux, FuseServer & server, Feeder & feeder, Setup setup, pid_t child)
        : demux_(demux), server_(server), feeder_(feeder), setup_(setup), child_(child)
    {
        sigset_t children;
        sigemptyset(&children);
        sigaddset(&children, SIGCHLD);
        int fd = signalfd(-1, &children, SFD_CLOEXEC | SFD_NONBLOCK);
        if (fd < 0)
            throw velk::SystemException("signalfd", errno);
        children_ = Descriptor::owned(fd);
        fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        if (fd < 0)
            throw velk::SystemException("timerfd_create", errno);
        pacer_ = Descriptor::owned(fd);
        fuse_ = Descriptor::borrowed(server_.fd());
        if (setup_.streamFd >= 0) {
            stream_ = Descriptor::owned(setup_.streamFd);
            streamPollable_ = pollable(setup_.streamFd);
        }
        Scheduler & s = Scheduler::instance();
        s.add(fuse_, [this](velk::FileHandle const &, Scheduler::EventId) {
            server_.process();
            settle();
        }, Scheduler::EV_READ);
        s.add(children_, [this](velk::FileHandle const &, Scheduler::EventId) { reap(); },
              Scheduler::EV_READ);
        s.add(pacer_, [this](velk::FileHandle const &, Scheduler::EventId) {
            std::uint64_t expirations;
            while (::read(pacer_.fd(), &expirations, sizeof expirations) > 0) {}
            pacerAt_.reset();
            settle();
        }, Scheduler::EV_READ);
        settle();
    }

    ~Run()
    {
        Scheduler & s = Scheduler::instance();
        try {
            for (Descriptor const * d : {&fuse_, &children_, &pacer_})
                s.remove(*d);
            if (streamWatched_)
                s.remove(stream_);
        }
        catch (...) {}  // the descriptors close with us all the same
    }

    Run(Run const &) = delete;
    Run & operator=(Run const &) = delete;

    /// The command and its group have ended, or the adapter was taken away.
    bool over() const { return over_; }

    /// A stop signal came to the emulator: it goes on to the command's
    /// group (a second one as SIGKILL), and nothing more is played.
    void stopSignal(int sig)
    {
        kill(-child_, ++forwarded_ > 1 ? SIGKILL : sig);
        interrupted_ = true;
        feeder_.stop();
        settle();
    }

    /// The command's wait status, once it has ended.
    int status() const { return status_; }
    bool exited() const { return exited_; }
    /// The end of the stream (not an interrupt, nor the command's own
    /// exit) told the command to stop.
    bool stoppedAtTheEnd() const { return stopping_ && !leftovers_; }

private:
    static std::uint64_t nowUs()
    {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return std::uint64_t(ts.tv_sec) * 1000000u + std::uint64_t(ts.tv_nsec) / 1000u;
    }

    bool groupAlive() const { return kill(-child_, 0) == 0 || errno != ESRCH; }

    void reap()
    {
        signalfd_siginfo si;
        while (::read(children_.fd(), &si, sizeof si) == ssize_t(sizeof si)) {}
        // Children the command leaves behind come to us too.
        int st;
        for (pid_t p; (p = waitpid(-1, &st, WNOHANG)) > 0;)
            if (p == child_) {
                status_ = st;
                exited_ = true;
                feeder_.stop();
            }
        settle();
    }

    /// SIGTERM to the whole group, and SIGKILL when it has not ended in time.
    void stopGroup()
    {
        kill(-child_, SIGTERM);
        stopping_ = true;
        Scheduler::instance().timeout(setup_.killAfter * 1000ul, [this] {
            if (!over_)
                kill(-child_, SIGKILL);
        });
    }

    void settle()
    {
        if (over_)
            return;
        std::uint64_t const now = nowUs();
        demux_.expire(now / 1000);
        // A stream that epoll refuses is always readable.
        feeder_.step(now, streamReadable_ || !streamPollable_);
        streamReadable_ = false;
        server_.dispatch();
        if (server_.ended()) {
            finish();
            return;
        }

        if (!stopping_ && !interrupted_ && setup_.streamFd >= 0 && feeder_.finished()
            && demux_.drained())
            stopGroup();  // the stream is over and every reader has what it carried
        if (exited_ && !stopping_) {
            leftovers_ = true;  // what the command left running in its group goes with it
            stopGroup();
        }
        if (exited_ && !groupAlive()) {
            finish();
            return;
        }
        if (exited_ && !watchingGroup_) {
            // The group's last process is not our child: look again and again.
            watchingGroup_ = true;
            Scheduler::instance().timeout(20, [this] {
                watchingGroup_ = false;
                settle();
            });
        }
        arm();
    }

    /// Registers for what settle() waits on next.
    void arm()
    {
        Scheduler & s = Scheduler::instance();
        bool const watch = streamPollable_ && feeder_.wantsInput();
        if (watch != streamWatched_) {
            if (watch)
                s.add(stream_, [this](velk::FileHandle const &, Scheduler::EventId) {
                    streamReadable_ = true;
                    settle();
                }, Scheduler::EV_READ);
            else
                s.remove(stream_);
            streamWatched_ = watch;
        }

        // The stream's pace needs microseconds: a timer descriptor of its own.
        std::optional<std::uint64_t> const wake = feeder_.wakeUs();
        if (wake != pacerAt_) {
            itimerspec when{};
            if (wake) {
                std::uint64_t const at = std::max<std::uint64_t>(*wake, 1);
                when.it_value.tv_sec = time_t(at / 1000000u);
                when.it_value.tv_nsec = long(at % 1000000u) * 1000;
            }
            if (timerfd_settime(pacer_.fd(), TFD_TIMER_ABSTIME, &when, nullptr) != 0)
                throw velk::SystemException("timerfd_settime", errno);
            pacerAt_ = wake;
        }

        // Section filter timeouts are milliseconds: the scheduler's timers.
        // One waits for each earliest deadline; a timer for a deadline gone
        // meanwhile just settles again.
        if (auto const deadline = demux_.nextDeadline())
            if (deadlines_.empty() || *deadline < *deadlines_.begin()) {
                deadlines_.insert(*deadline);
                std::uint64_t const nowMs = nowUs() / 1000;
                s.timeout(*deadline > nowMs ? *deadline - nowMs : 0, [this, d = *deadline] {
                    deadlines_.erase(d);
                    settle();
                });
            }
    }

    void finish()
    {
        over_ = true;
        Scheduler::instance().terminate();
    }

    Demux & demux_;
    FuseServer & server_;
    Feeder & feeder_;
    Setup setup_;
    pid_t child_;
    Descriptor fuse_ = Descriptor::owned(-1);
    Descriptor children_ = Descriptor::owned(-1);
    Descriptor pacer_ = Descriptor::owned(-1);
    Descriptor stream_ = Descriptor::owned(-1);
    bool streamPollable_ = false;
    bool streamWatched_ = false;
    bool streamReadable_ = false;
    std::optional<std::uint64_t> pacerAt_;
    std::set<std::uint64_t> deadlines_;
    int status_ = 0;
    unsigned forwarded_ = 0;
    bool exited_ = false;
    bool stopping_ = false;
    bool leftovers_ = false;
    bool interrupted_ = false;
    bool watchingGroup_ = false;
    bool over_ = false;
};

/// What the command line asks for; help and usage errors end the process.
struct CommandLine
{
    std::uint64_t rate = 0;
    unsigned waitFilters = 1;
    unsigned adapter = 0;
    unsigned killAfter = 5;
    std::string statsFile;
    bool quiet = false;
    bool debug = false;
    std::string stream;  // empty: a silent frontend; "-": standard input
    std::vector<std::string> command;
};

CommandLine parseCommandLine(int argc, char ** argv)
{
    int split = 1;
    while (split < argc && std::strcmp(argv[split], "--") != 0)
        ++split;
    for (int i = 1; i < split; ++i)
        if (!std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--help")) {
            std::fputs(usage, stdout);
            std::exit(0);
        } else if (!std::strcmp(argv[i], "-V") || !std::strcmp(argv[i], "--version")) {
            std::fputs("dvbemu (velk) " VELK_VERSION "\nLicense: BSD-2-Clause\n", stdout);
            std::exit(std::fflush(stdout) == 0 ? 0 : 1);
        }
    if (split >= argc - 1)
        badUsage("no command given after --");

    CommandLine cl;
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
        case 'r': cl.rate = parseRate(optarg); break;
        case 'w': cl.waitFilters = unsigned(parseNumber(optarg, "filter count", 256)); break;
        case 'a': cl.adapter = unsigned(parseNumber(optarg, "adapter number", 255)); break;
        case 'k': cl.killAfter = unsigned(parseNumber(optarg, "time", 86400)); break;
        case 's': cl.statsFile = optarg; break;
        case 'q': cl.quiet = true; break;
        case 'd': cl.debug = true; break;
        default: badUsage(std::string("unknown option: ") + argv[optind - 1]);
        }
    }
    if (optind < split)
        cl.stream = argv[optind++];
    if (optind < split)
        badUsage(std::string("unexpected argument: ") + argv[optind]);
    cl.command.assign(argv + split + 1, argv + argc);
    return cl;
}

} // namespace

int main(int argc, char ** argv)
{
    CommandLine const cl = parseCommandLine(argc, argv);

    int streamFd = -1;
    if (cl.stream == "-")
        streamFd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    else if (!cl.stream.empty())
        streamFd = open(cl.stream.c_str(), O_RDONLY | O_CLOEXEC);
    if (!cl.stream.empty() && streamFd < 0)
        fail(cl.stream + ": " + std::strerror(errno));
    struct stat st;
    if (streamFd >= 0 && fstat(streamFd, &st) == 0 && S_ISDIR(st.st_mode))
        fail(cl.stream + ": " + std::strerror(EISDIR));

    FILE * statsOut = stderr;
    if (!cl.statsFile.empty() && !(statsOut = std::fopen(cl.statsFile.c_str(), "we")))
        fail(cl.statsFile + ": " + std::strerror(errno));

    // Blocked before anything is started; the command gets the mask we had.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    for (int sig : {SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTTOU})
        sigaddset(&blocked, sig);
    sigprocmask(SIG_BLOCK, &blocked, &previous);

    // The trace must never hold up the loop: a reader of standard error that
    // does not read would keep the stop signals out.
    std::optional<Trace> trace;
    if (cl.debug) {
        trace.emplace(STDERR_FILENO);
        trace->install();
    }

    Demux demux;
    FuseServer::Options options;
    options.uid = geteuid();
    options.gid = getegid();
    options.debug = cl.debug;
    FuseServer server(demux, options);
    Feeder feeder(demux, streamFd, cl.rate, cl.waitFilters);
    int status = 0;
    bool exited = false, atTheEnd = false, stopped = false;
    int tty = -1;
    pid_t child = -1;
    try {
        enterPrivateNamespace();
        server.mount(layDevices(cl.adapter));
        // Children the command leaves behind come to us, to be reaped.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        tty = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
        child = spawnCommand(cl.command, previous, tty);

        velk::StopSignals stops({SIGINT, SIGTERM, SIGHUP, SIGQUIT});
        Run::Setup setup;
        setup.streamFd = streamFd;
        setup.killAfter = cl.killAfter;
        Run run(demux, server, feeder, setup, child);
        while (!run.over()) {
            Scheduler::instance().process();
            if (!run.over())
                run.stopSignal(stops.lastSignal());
        }
        status = run.status();
        exited = run.exited();
        stopped = stops.lastSignal() != 0;
        atTheEnd = run.stoppedAtTheEnd();
    } catch (std::exception const & e) {
        if (child < 0)
            fail(e.what());
        // The command must not outlive a failed emulator.
        std::fprintf(stderr, "dvbemu: %s\n", e.what());
        kill(-child, SIGKILL);
        waitpid(child, nullptr, 0);
        return 1;
    }
    if (!exited) {
        // The adapter was taken away under the command.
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
    if (atTheEnd)
        ending += " after the end of the stream";
    if (feeder.error()) {
        // The command saw a stream cut short: the run failed.
        std::fprintf(stderr, "dvbemu: %s: %s\n", cl.stream.c_str(), std::strerror(feeder.error()));
        code = 1;
    }
    if (!cl.quiet && trace && statsOut == stderr) {
        // After the trace, by the same rule.
        char * text = nullptr;
        std::size_t size = 0;
        if (FILE * m = open_memstream(&text, &size)) {
            printStats(m, cl.stream, feeder, demux, ending);
            std::fclose(m);
            trace->add(std::string(text, size));
            std::free(text);
        }
    } else if (!cl.quiet) {
        printStats(statsOut, cl.stream, feeder, demux, ending);
    }
    if (trace)
        trace->finish(!stopped, {SIGINT, SIGTERM, SIGHUP, SIGQUIT});
    // Statistics that could not be written are lost output: the run failed.
    bool const written = std::fflush(statsOut) == 0 && !std::ferror(statsOut);
    int const writeError = errno;
    if ((statsOut != stderr && std::fclose(statsOut) != 0) || !written) {
        if (statsOut != stderr)
            std::fprintf(stderr, "dvbemu: %s: %s\n", cl.statsFile.c_str(),
                         std::strerror(written ? errno : writeError));
        code = code ? code : 1;
    }
    return code;
}
