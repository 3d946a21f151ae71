// SPDX-License-Identifier: BSD-2-Clause
// velk's timers: Scheduler::timeout, whose delays are whole milliseconds,
// each armed with the accuracy of --accuracy (0, exact, by default).

#include "Scheduler/Scheduler.hh"
#include "bench/timers.hh"

namespace {

void onBulk()
{
    // process() does not return by itself when the queue runs empty.
    if (bench::timers::onTimer())
        velk::Scheduler::instance().terminate();
}

void onRearm()
{
    if (bench::timers::onRearm())
        velk::Scheduler::instance().timeout(0, onRearm, bench::timers::state.accuracy);
    else
        velk::Scheduler::instance().terminate();
}

} // namespace

int main(int argc, char ** argv)
{
    velk::Scheduler & scheduler = velk::Scheduler::instance();
    auto bulk = [&](std::vector<std::uint64_t> const & delays) {
        for (std::uint64_t d : delays)
            scheduler.timeout(d / 1000, onBulk, bench::timers::state.accuracy);
        scheduler.process();
    };
    auto rearm = [&] {
        scheduler.timeout(0, onRearm, bench::timers::state.accuracy);
        scheduler.process();
    };
    return bench::timers::main(argc, argv, "velk", bulk, rearm);
}
