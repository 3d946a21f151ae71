// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_BENCH_TIMERS_HH
#define VELK_BENCH_TIMERS_HH

// One-shot timers: bulk arms many timers with random delays and runs the
// loop until none is left; rearm re-arms one 0 ms timer from its own
// callback. Implementations supply the arming and the loop; this file owns
// the delays, the clocks, the checks and the RESULT lines.

#include <string>
#include <vector>

#include "bench/common.hh"
#include "bench/waits.hh"

namespace bench {
namespace timers {

struct State
{
    std::uint64_t fired = 0;
    std::uint64_t target = 0;
    std::uint64_t accuracy = 0;  // us, on every timer armed; 0: exact
};

inline State state;

/// Bulk callback body. True when this was the last timer, for loops that
/// do not return by themselves once nothing is pending.
inline bool onTimer()
{
    return ++state.fired == state.target;
}

/// Rearm callback body. True while the timer is to be armed again.
inline bool onRearm()
{
    return ++state.fired < state.target;
}

/// `bulk(delaysUs)` arms timer i with delaysUs[i] microseconds, in index
/// order, and runs the loop until every timer has fired; `rearm()` arms one
/// 0 ms timer and runs the loop until onRearm() has said stop.
template <class Bulk, class Rearm>
int main(int argc, char ** argv, char const * impl, Bulk bulk, Rearm rearm)
{
    Options opt(argc, argv, {"test", "count", "runs", "accuracy"});
    std::string test = opt.choice("test", {"bulk", "rearm"});
    state.accuracy = opt.num("accuracy", 0);
    if (state.accuracy && impl != std::string("velk"))
        fail("--accuracy is velk's alone");
    bool isBulk = test == "bulk";
    std::uint64_t count = opt.num("count", isBulk ? 1000000 : 100000);
    unsigned runs = unsigned(opt.num("runs", 5));
    if (count == 0 || runs == 0)
        fail("need count >= 1 and runs >= 1");
    watchdog(1800);

    std::vector<std::uint64_t> delays;
    if (isBulk) {
        SplitMix64 rng(1);
        delays.reserve(count);
        for (std::uint64_t i = 0; i < count; ++i)
            delays.push_back(rng.next() % 1000001);
    }

    std::vector<double> cpu;
    std::vector<double> wall;
    std::vector<double> waited;
    for (unsigned r = 0; r <= runs; ++r) {
        bool measured = r > 0; // run 0 is the warm-up
        state.fired = 0;
        state.target = count;
        std::uint64_t w0 = wallNs();
        std::uint64_t c0 = cpuNs();
        std::uint64_t n0 = waits;
        if (measured)
            callgrindToggle();
        if (isBulk)
            bulk(delays);
        else
            rearm();
        if (measured)
            callgrindToggle();
        std::uint64_t n1 = waits;
        std::uint64_t c1 = cpuNs();
        std::uint64_t w1 = wallNs();
        if (state.fired != count)
            fail(test + ": " + std::to_string(state.fired) + " of " + std::to_string(count) +
                 " timers fired");
        if (measured) {
            cpu.push_back(double(c1 - c0) / double(count));
            wall.push_back(double(w1 - w0) / double(count));
            waited.push_back(double(n1 - n0) / double(count));
        }
    }

    // With an accuracy, another implementation beside the exact one.
    std::string const name =
        state.accuracy ? std::string(impl) + "-acc" + std::to_string(state.accuracy) : impl;
    std::string labels = std::string("bench=timers impl=") + name + " test=" + test +
                         " count=" + std::to_string(count);
    // Waits entered per timer fired: above 1, a loop polls for its deadlines.
    if (isBulk) {
        printResult(stdout, labels, "cpu_ns_per_timer", cpu);
        printResult(stdout, labels, "waits_per_timer", waited);
        // The same finer, for loops that wait far less than once per timer.
        std::vector<double> perThousand;
        for (double w : waited)
            perThousand.push_back(1000 * w);
        printResult(stdout, labels, "waits_per_1k_timers", perThousand);
    } else {
        printResult(stdout, labels, "wall_ns_per_fire", wall);
        printResult(stdout, labels, "cpu_ns_per_fire", cpu);
        printResult(stdout, labels, "waits_per_fire", waited);
    }
    return 0;
}

} // namespace timers
} // namespace bench

#endif
