// SPDX-License-Identifier: BSD-2-Clause
// Raw epoll loops, the floor for dispatch: BENCH_EPOLL_BATCH events per
// epoll_wait (1 is the scheduler's design, 1024 what batching loops fetch).

#include <sys/epoll.h>

#include "bench/dispatch.hh"

#ifndef BENCH_EPOLL_BATCH
#error "BENCH_EPOLL_BATCH must be defined"
#endif

namespace {

constexpr int batch = BENCH_EPOLL_BATCH;
int epfd = -1;

void loop()
{
    epoll_event evs[batch];
    for (;;) {
        int k = epoll_wait(epfd, evs, batch, -1);
        if (k < 0)
            bench::failErrno("epoll_wait");
        for (int j = 0; j < k; ++j)
            if (bench::dispatch::onReadable(evs[j].data.u32))
                return;
    }
}

} // namespace

int main(int argc, char ** argv)
{
    epfd = epoll_create1(EPOLL_CLOEXEC);
    if (epfd < 0)
        bench::failErrno("epoll_create1");
    auto reg = [](unsigned i, int fd) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u32 = i;
        if (epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev) < 0)
            bench::failErrno("epoll_ctl");
    };
    return bench::dispatch::main(argc, argv, batch == 1 ? "epoll1" : "epoll1024", reg, loop);
}
