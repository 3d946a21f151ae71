// SPDX-License-Identifier: BSD-2-Clause
// libuv peer: one uv_timer_t per slot, initialised in the warm-up run.
// libuv counts timer delays in whole milliseconds.

#include <uv.h>
#include <deque>

#include "bench/timers.hh"

namespace {

uv_loop_t * uvloop = nullptr;
// A deque, because libuv refers to initialised handles by address and growth must not move them.
std::deque<uv_timer_t> slots;
uv_timer_t rearmTimer;

void onBulk(uv_timer_t *)
{
    bench::timers::onTimer();
}

void onRearm(uv_timer_t * t)
{
    // The handle was stopped before this call as it has no repeat, so starting it again is what
    // keeps uv_run from returning.
    if (bench::timers::onRearm())
        uv_timer_start(t, onRearm, 0, 0);
}

} // namespace

int main(int argc, char ** argv)
{
    uvloop = uv_default_loop();
    uv_timer_init(uvloop, &rearmTimer);
    auto bulk = [](std::vector<std::uint64_t> const & delays) {
        while (slots.size() < delays.size()) {
            slots.emplace_back();
            uv_timer_init(uvloop, &slots.back());
        }
        // Timeouts count from the loop's cached time, which is stale after work done outside
        // uv_run; without the refresh timers would fire early.
        uv_update_time(uvloop);
        // The division drops the remainder: 2999 us is armed as 2 ms, and anything below 1000 us
        // as 0.
        for (std::size_t i = 0; i < delays.size(); ++i)
            uv_timer_start(&slots[i], onBulk, delays[i] / 1000, 0);
        uv_run(uvloop, UV_RUN_DEFAULT);
    };
    auto rearm = [] {
        uv_update_time(uvloop);
        uv_timer_start(&rearmTimer, onRearm, 0, 0);
        uv_run(uvloop, UV_RUN_DEFAULT);
    };
    return bench::timers::main(argc, argv, "libuv", bulk, rearm);
}
