// SPDX-License-Identifier: BSD-2-Clause
// libevent peer: one persistent EV_READ event per pipe on the default
// (epoll) backend.

#include <event2/event.h>

#include "bench/dispatch.hh"

namespace {

// Shared through a global because reg and loop capture nothing and onEvent's argument is taken by
// the pipe index.
event_base * base = nullptr;

void onEvent(evutil_socket_t, short, void * arg)
{
    // The argument pointer holds the index itself, not an address, so it must never be
    // dereferenced. A true result ends the dispatch once this callback returns.
    if (bench::dispatch::onReadable(unsigned(reinterpret_cast<std::uintptr_t>(arg))))
        event_base_loopbreak(base);
}

} // namespace

int main(int argc, char ** argv)
{
    base = event_base_new();
    if (!base)
        bench::fail("event_base_new");
    auto reg = [](unsigned i, int fd) {
        // EV_PERSIST leaves the event pending after it fires, so onEvent has no need to add it
        // again.
        event * ev = event_new(base, fd, EV_READ | EV_PERSIST, onEvent,
                               reinterpret_cast<void *>(std::uintptr_t(i)));
        if (!ev || event_add(ev, nullptr) < 0)
            bench::fail("event_add");
    };
    auto loop = [] {
        if (event_base_dispatch(base) < 0)
            bench::fail("event_base_dispatch");
    };
    return bench::dispatch::main(argc, argv, "libevent", reg, loop);
}
