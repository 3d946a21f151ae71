// SPDX-License-Identifier: BSD-2-Clause
// libev peer: one ev_io watcher per pipe on the epoll backend.

#include <ev.h>
#include <deque>

#include "bench/dispatch.hh"

namespace {

// Set in main before anything else uses it; reg starts watchers on this loop, and the loop lambda
// runs it until onEvent breaks out.
struct ev_loop * evloop = nullptr;

struct Watcher
{
    // Must stay the first member: onEvent casts the ev_io pointer it receives back to the
    // enclosing Watcher.
    ev_io io;
    unsigned index;
};

// libev keeps the address of each started watcher; a deque growing at its end leaves earlier
// elements in place.
std::deque<Watcher> watchers;

void onEvent(struct ev_loop * l, ev_io * w, int)
{
    if (bench::dispatch::onReadable(reinterpret_cast<Watcher *>(w)->index))
        ev_break(l, EVBREAK_ALL);
}

} // namespace

int main(int argc, char ** argv)
{
    evloop = ev_loop_new(EVBACKEND_EPOLL);
    if (!evloop)
        bench::fail("ev_loop_new");
    auto reg = [](unsigned i, int fd) {
        watchers.emplace_back();
        Watcher & w = watchers.back();
        w.index = i;
        ev_io_init(&w.io, onEvent, fd, EV_READ);
        ev_io_start(evloop, &w.io);
    };
    auto loop = [] { ev_run(evloop, 0); };
    return bench::dispatch::main(argc, argv, "libev", reg, loop);
}
