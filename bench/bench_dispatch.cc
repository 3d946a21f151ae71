// SPDX-License-Identifier: BSD-2-Clause
// velk's dispatch: every read end registered with Scheduler::add for
// EV_READ through a handle over the descriptor.

#include <memory>

#include "Scheduler/Scheduler.hh"
#include "bench/dispatch.hh"

namespace {

class PipeHandle : public velk::FileHandle
{
public:
    explicit PipeHandle(int fd)
        : FileHandle(std::unique_ptr<velk::FileBody>(new velk::FileBody(fd)))
    {}
};

// Small enough for boost::function's in-place buffer.
struct OnReadable
{
    unsigned index;

    void operator()(PipeHandle const &, velk::Scheduler::EventId) const
    {
        if (bench::dispatch::onReadable(index))
            velk::Scheduler::instance().terminate();
    }
};

} // namespace

int main(int argc, char ** argv)
{
    velk::Scheduler & scheduler = velk::Scheduler::instance();
    auto reg = [&](unsigned i, int fd) {
        scheduler.add(PipeHandle(fd), OnReadable{i}, velk::Scheduler::EV_READ);
    };
    auto loop = [&] { scheduler.process(); };
    return bench::dispatch::main(argc, argv, "velk", reg, loop);
}
