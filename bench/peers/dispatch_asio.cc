// SPDX-License-Identifier: BSD-2-Clause
// Boost.Asio peer: a stream_descriptor per pipe, registered with the
// reactor once; the wait is re-armed in each handler, Asio's way of a
// persistent read registration.

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <deque>

#include "bench/dispatch.hh"

namespace {

namespace asio = boost::asio;

// Single-threaded: the hint lets Asio drop its locking.
asio::io_context ctx(1);
std::deque<asio::posix::stream_descriptor> descriptors;

void arm(unsigned i)
{
    descriptors[i].async_wait(asio::posix::descriptor_base::wait_read,
                              [i](boost::system::error_code const & ec) {
                                  if (ec)
                                      bench::fail("async_wait: " + ec.message());
                                  bool done = bench::dispatch::onReadable(i);
                                  arm(i);
                                  if (done)
                                      ctx.stop();
                              });
}

} // namespace

int main(int argc, char ** argv)
{
    auto reg = [](unsigned i, int fd) {
        descriptors.emplace_back(ctx, fd);
        arm(i);
    };
    auto loop = [] {
        ctx.restart();
        ctx.run();
    };
    return bench::dispatch::main(argc, argv, "asio", reg, loop);
}
