// SPDX-License-Identifier: BSD-2-Clause
// libuv peer: one uv_poll_t per pipe, watching UV_READABLE.

#include <uv.h>
#include <deque>

#include "bench/dispatch.hh"

namespace {

uv_loop_t * uvloop = nullptr;
// libuv links the handles into its loop by address, so they must not move; emplace_back on a deque
// keeps earlier elements where they are.
std::deque<uv_poll_t> polls;

void onEvent(uv_poll_t * p, int status, int)
{
    if (status < 0)
        bench::fail(std::string("uv_poll: ") + uv_strerror(status));
    // data carries the pipe index as a number. uv_stop only asks uv_run to return, so callbacks
    // for other pipes already found ready may still run first.
    if (bench::dispatch::onReadable(unsigned(reinterpret_cast<std::uintptr_t>(p->data))))
        uv_stop(uvloop);
}

} // namespace

int main(int argc, char ** argv)
{
    uvloop = uv_default_loop();
    auto reg = [](unsigned i, int fd) {
        polls.emplace_back();
        uv_poll_t & p = polls.back();
        if (uv_poll_init(uvloop, &p, fd) < 0)
            bench::fail("uv_poll_init");
        p.data = reinterpret_cast<void *>(std::uintptr_t(i));
        if (uv_poll_start(&p, UV_READABLE, onEvent) < 0)
            bench::fail("uv_poll_start");
    };
    // Leaving uv_run clears the stop request, so a later call polls again.
    auto loop = [] { uv_run(uvloop, UV_RUN_DEFAULT); };
    return bench::dispatch::main(argc, argv, "libuv", reg, loop);
}
