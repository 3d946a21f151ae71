// SPDX-License-Identifier: BSD-2-Clause
// Raw timer loop, the floor for timers: a binary heap of (deadline,
// function pointer) over a vector, and one epoll_wait per pass that sleeps
// until the earliest deadline, as any loop that also watches descriptors
// must.

#include <sys/epoll.h>
#include <queue>

#include "bench/timers.hh"

namespace {

struct Timer
{
    std::uint64_t deadline;
    void (*cb)();

    // Reversed so that the max-heap keeps the earliest deadline on top.
    bool operator<(Timer const & other) const { return deadline > other.deadline; }
};

std::priority_queue<Timer> queue;
int epfd = -1;

std::uint64_t nowUs()
{
    return bench::wallNs() / 1000;
}

void arm(std::uint64_t delayUs, void (*cb)())
{
    queue.push(Timer{nowUs() + delayUs, cb});
}

void run()
{
    while (!queue.empty()) {
        std::uint64_t now = nowUs();
        while (!queue.empty() && queue.top().deadline <= now) {
            void (*cb)() = queue.top().cb;
            queue.pop();
            cb();
        }
        if (queue.empty())
            break;
        // Timers armed by the callbacks are due after `now`; the wait is
        // taken from a fresh reading and rounded up, so the loop neither
        // spins through the last millisecond nor sleeps past a due timer.
        std::uint64_t later = nowUs();
        std::uint64_t top = queue.top().deadline;
        int wait = top <= later ? 0 : int((top - later + 999) / 1000);
        epoll_event ev;
        if (epoll_wait(epfd, &ev, 1, wait) < 0)
            bench::failErrno("epoll_wait");
    }
}

void onBulk()
{
    bench::timers::onTimer();
}

void onRearm()
{
    if (bench::timers::onRearm())
        arm(0, onRearm);
}

} // namespace

int main(int argc, char ** argv)
{
    epfd = epoll_create1(EPOLL_CLOEXEC);
    if (epfd < 0)
        bench::failErrno("epoll_create1");
    auto bulk = [](std::vector<std::uint64_t> const & delays) {
        for (std::uint64_t d : delays)
            arm(d, onBulk);
        run();
    };
    auto rearm = [] {
        arm(0, onRearm);
        run();
    };
    return bench::timers::main(argc, argv, "raw", bulk, rearm);
}
