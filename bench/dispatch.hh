// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_BENCH_DISPATCH_HH
#define VELK_BENCH_DISPATCH_HH

// Event dispatch over pipes: every implementation registers the read ends
// once and calls onReadable() from its callback; this file owns the pipes,
// the runs, the checks and the RESULT line, so only the loop differs.

#include <fcntl.h>
#include <sys/resource.h>
#include <string>
#include <vector>

#include "bench/common.hh"

namespace bench {
namespace dispatch {

struct State
{
    std::vector<int> rd;
    std::vector<int> wr;
    unsigned n = 0;
    std::uint64_t fired = 0;
    std::uint64_t written = 0;
    std::uint64_t target = 0;
    std::uint64_t spurious = 0;
};

inline State state;

/// The callback body, identical for every implementation. True when this
/// event completes the run; the caller then stops its loop.
inline bool onReadable(unsigned i)
{
    State & s = state;
    char buf[1];
    ssize_t r = ::read(s.rd[i], buf, 1);
    if (r < 0) {
        if (errno == EAGAIN) {
            ++s.spurious;
            return false;
        }
        failErrno("read");
    }
    if (r == 0)
        fail("unexpected end of pipe");
    ++s.fired;
    if (s.written < s.target) {
        if (::write(s.wr[(i + 1) % s.n], "e", 1) != 1)
            failErrno("write");
        ++s.written;
    }
    return s.fired == s.target;
}

/// Room for `n` pipes: the hard limit, raised further where that is allowed
/// (as root), so that N = 10000 fits under a hard limit of 20000.
inline void raiseFileLimit(unsigned n)
{
    rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) < 0)
        failErrno("getrlimit");
    rlim_t const want = 2 * rlim_t(n) + 256;
    if (rl.rlim_max < want) {
        rlimit more = {want, want};
        if (setrlimit(RLIMIT_NOFILE, &more) == 0)
            return;
    }
    rl.rlim_cur = rl.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &rl) < 0)
        failErrno("setrlimit");
}

inline void checkEmpty()
{
    for (unsigned i = 0; i < state.n; ++i) {
        char buf[1];
        ssize_t r = ::read(state.rd[i], buf, 1);
        if (r >= 0 || errno != EAGAIN)
            fail("pipe " + std::to_string(i) + " not empty after the run");
    }
}

/// `reg(i, fd)` registers read end i for the whole process; `loop()` runs
/// the event loop until a callback has seen onReadable() return true and
/// stopped it.
template <class Register, class Loop>
int main(int argc, char ** argv, char const * impl, Register reg, Loop loop)
{
    Options opt(argc, argv, {"mode", "n", "events", "runs"});
    std::string mode = opt.choice("mode", {"chain", "ring"});
    unsigned n = unsigned(opt.num("n", 100));
    std::uint64_t events = opt.num("events", 1000000);
    unsigned runs = unsigned(opt.num("runs", 5));
    bool ring = mode == "ring";
    unsigned tokens = ring ? n : 1;
    if (n == 0 || runs == 0 || events < tokens)
        fail("need n >= 1, runs >= 1 and at least one event per token");
    watchdog(1800);

    raiseFileLimit(n);
    State & s = state;
    s.n = n;
    for (unsigned i = 0; i < n; ++i) {
        int fds[2];
        if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) < 0)
            failErrno("pipe2");
        s.rd.push_back(fds[0]);
        s.wr.push_back(fds[1]);
    }
    for (unsigned i = 0; i < n; ++i)
        reg(i, s.rd[i]);

    auto once = [&](std::uint64_t count, bool measured) {
        s.fired = 0;
        s.written = 0;
        s.target = count;
        std::uint64_t t0 = wallNs();
        if (measured)
            callgrindToggle();
        for (unsigned j = 0; j < tokens; ++j) {
            if (::write(s.wr[j], "e", 1) != 1)
                failErrno("write");
            ++s.written;
        }
        loop();
        if (measured)
            callgrindToggle();
        std::uint64_t t1 = wallNs();
        if (s.fired != count || s.written != count)
            fail("run dispatched " + std::to_string(s.fired) + " of " + std::to_string(count));
        checkEmpty();
        return double(t1 - t0) / double(count);
    };

    once(std::max<std::uint64_t>(events / 10, tokens), false);
    std::vector<double> results;
    for (unsigned r = 0; r < runs; ++r)
        results.push_back(once(events, true));

    printResult(stdout,
                std::string("bench=dispatch impl=") + impl + " mode=" + mode + " n=" +
                    std::to_string(n) + " events=" + std::to_string(events),
                "ns_per_event", results);
    return 0;
}

} // namespace dispatch
} // namespace bench

#endif
