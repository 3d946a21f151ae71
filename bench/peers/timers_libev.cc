// SPDX-License-Identifier: BSD-2-Clause
// libev peer: one ev_timer per slot, reused across runs.

#include <ev.h>

#include "bench/timers.hh"

namespace {

struct ev_loop * evloop = nullptr;
// libev holds the addresses of running timers, so this vector may change size only while none is
// active. That holds at the start of bulk, since the previous ev_run returned after its timers had
// fired.
std::vector<ev_timer> slots;
ev_timer rearmTimer;

void onBulk(struct ev_loop *, ev_timer *, int)
{
    bench::timers::onTimer();
}

void onRearm(struct ev_loop * l, ev_timer * w, int)
{
    if (bench::timers::onRearm()) {
        // With no repeat the timer is already stopped when its callback runs, so it may be set and
        // started again here.
        ev_timer_set(w, 0., 0.);
        ev_timer_start(l, w);
    }
}

} // namespace

int main(int argc, char ** argv)
{
    evloop = ev_loop_new(EVBACKEND_EPOLL);
    if (!evloop)
        bench::fail("ev_loop_new");
    ev_timer_init(&rearmTimer, onRearm, 0., 0.);
    auto bulk = [](std::vector<std::uint64_t> const & delays) {
        slots.resize(delays.size());
        // libev measures delays from its cached loop time.
        ev_now_update(evloop);
        for (std::size_t i = 0; i < delays.size(); ++i) {
            // libev takes seconds: 250000 us becomes 0.25. The final 0. makes the timer one-shot.
            ev_timer_init(&slots[i], onBulk, double(delays[i]) * 1e-6, 0.);
            ev_timer_start(evloop, &slots[i]);
        }
        // Returns by itself once no watcher is active, so onBulk can ignore what onTimer reports.
        ev_run(evloop, 0);
    };
    auto rearm = [] {
        ev_now_update(evloop);
        ev_timer_set(&rearmTimer, 0., 0.);
        ev_timer_start(evloop, &rearmTimer);
        ev_run(evloop, 0);
    };
    return bench::timers::main(argc, argv, "libev", bulk, rearm);
}
