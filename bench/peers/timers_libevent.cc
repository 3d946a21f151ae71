// SPDX-License-Identifier: BSD-2-Clause
// libevent peer: one timer event per slot, created in the warm-up run and
// re-added in the measured ones.

#include <event2/event.h>

#include "bench/timers.hh"

namespace {

event_base * base = nullptr;
// Holds pointers because libevent keeps the address of a pending event; growing the vector moves
// only the pointers. main frees the events at the end.
std::vector<event *> slots;
event * rearmEvent = nullptr;

void onBulk(evutil_socket_t, short, void *)
{
    bench::timers::onTimer();
}

void addTimer(event * ev, std::uint64_t delayUs)
{
    timeval tv;
    // Splits the delay so that tv_usec stays below one million: 1250000 us becomes 1 s and 250000
    // us.
    tv.tv_sec = time_t(delayUs / 1000000);
    tv.tv_usec = suseconds_t(delayUs % 1000000);
    if (evtimer_add(ev, &tv) < 0)
        bench::fail("evtimer_add");
}

void onRearm(evutil_socket_t, short, void *)
{
    // The event is not persistent, so it is no longer pending here. Adding it again keeps the
    // dispatch going; leaving it out lets the dispatch return.
    if (bench::timers::onRearm())
        addTimer(rearmEvent, 0);
}

} // namespace

int main(int argc, char ** argv)
{
    base = event_base_new();
    if (!base)
        bench::fail("event_base_new");
    rearmEvent = evtimer_new(base, onRearm, nullptr);
    auto bulk = [](std::vector<std::uint64_t> const & delays) {
        while (slots.size() < delays.size())
            slots.push_back(evtimer_new(base, onBulk, nullptr));
        for (std::size_t i = 0; i < delays.size(); ++i)
            addTimer(slots[i], delays[i]);
        // Running out of pending events is the normal end and gives 1, not an error; only a
        // negative result is a failure.
        if (event_base_dispatch(base) < 0)
            bench::fail("event_base_dispatch");
    };
    auto rearm = [] {
        addTimer(rearmEvent, 0);
        if (event_base_dispatch(base) < 0)
            bench::fail("event_base_dispatch");
    };
    int rc = bench::timers::main(argc, argv, "libevent", bulk, rearm);
    // The events belong to base, so they are freed before it.
    for (event * ev : slots)
        event_free(ev);
    event_free(rearmEvent);
    event_base_free(base);
    return rc;
}
