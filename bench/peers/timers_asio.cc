// SPDX-License-Identifier: BSD-2-Clause
// Boost.Asio peer: one steady_timer per slot, created in the warm-up run
// and re-armed in the measured ones.

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <deque>

#include "bench/timers.hh"

namespace {

namespace asio = boost::asio;

// Single-threaded: the hint lets Asio drop its locking.
asio::io_context ctx(1);
std::deque<asio::steady_timer> slots;

void check(boost::system::error_code const & ec)
{
    if (ec)
        bench::fail("async_wait: " + ec.message());
}

void armRearm(asio::steady_timer & t)
{
    t.expires_after(std::chrono::microseconds(0));
    t.async_wait([&t](boost::system::error_code const & ec) {
        check(ec);
        if (bench::timers::onRearm())
            armRearm(t);
    });
}

} // namespace

int main(int argc, char ** argv)
{
    asio::steady_timer rearmTimer(ctx);
    auto bulk = [](std::vector<std::uint64_t> const & delays) {
        while (slots.size() < delays.size())
            slots.emplace_back(ctx);
        for (std::size_t i = 0; i < delays.size(); ++i) {
            slots[i].expires_after(std::chrono::microseconds(delays[i]));
            slots[i].async_wait([](boost::system::error_code const & ec) {
                check(ec);
                bench::timers::onTimer();
            });
        }
        ctx.restart();
        ctx.run();
    };
    auto rearm = [&rearmTimer] {
        armRearm(rearmTimer);
        ctx.restart();
        ctx.run();
    };
    return bench::timers::main(argc, argv, "asio", bulk, rearm);
}
