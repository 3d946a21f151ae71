// SPDX-License-Identifier: BSD-2-Clause
// A timer writes lines into a pipe, a descriptor callback reads them back,
// and the end of the stream stops the loop. Run by the tests; its output is
// compared with scheduler_relay.expected.

#include <cerrno>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "Scheduler/Scheduler.hh"
#include "Scheduler/StopSignals.hh"
#include "Utils/Exception.hh"
#include "Utils/TypeInfo.hh"
#include "Utils/impl/membind.hh"

using velk::Scheduler;

// [handle]
// A handle over a descriptor the program opened itself. The FileHandle
// constructor that adopts a body is protected: a derived handle is the way in.
// The last copy of the handle closes the descriptor.
class PipeEnd : public velk::FileHandle
{
public:
    PipeEnd() {}
    explicit PipeEnd(int fd)
        : velk::FileHandle(std::unique_ptr<velk::FileBody>(new velk::FileBody(fd)))
    {}
};
// [handle]

class Relay
{
public:
    explicit Relay(unsigned lines)
        : lines_(lines), sent_(0)
    {
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) < 0)
            throw velk::SystemException(errno);
        reader_ = PipeEnd(fds[0]);
        writer_ = PipeEnd(fds[1]);
// [register]
        Scheduler::instance().add(reader_, velk::membind(&Relay::onReadable, this),
                                  Scheduler::EV_READ);
        Scheduler::instance().timeout(5, velk::membind(&Relay::tick, this));
// [register]
    }

private:
// [timer]
    // Timers fire once; a periodic timer schedules its next run itself.
    void tick()
    {
        std::string const line = "line " + std::to_string(++sent_) + "\n";
        if (::write(writer_.fd(), line.data(), line.size()) != ssize_t(line.size()))
            throw velk::SystemException(errno);
        if (sent_ < lines_)
            Scheduler::instance().timeout(5, velk::membind(&Relay::tick, this));
        else
            writer_.close();  // the reader sees a hang-up, then end of file
    }
// [timer]

// [callback]
    // Called with EV_READ when data is pending, EV_READ | EV_HUP when data and
    // the hang-up arrive together, and EV_HUP alone once only the hang-up is
    // left. The descriptor is non-blocking: a read never stalls the loop.
    void onReadable(PipeEnd const & handle, Scheduler::EventId event)
    {
        char buffer[256];
        ssize_t n = ::read(handle.fd(), buffer, sizeof(buffer));
        if (n < 0 && errno == EAGAIN)
            return;  // woken, but nothing is left to read
        if (n < 0)
            throw velk::SystemException(errno);
        if (n == 0) {
            // End of file. Removing the registration drops the scheduler's
            // copy of the handle; this call still completes safely, since
            // the dispatch runs on a copy of the entry.
            std::cout << "end of stream (events " << event << ")\n";
            Scheduler::instance().remove(handle);
            Scheduler::instance().terminate();
            return;
        }
        std::cout << "read " << std::string(buffer, n);
    }
// [callback]

    unsigned lines_;
    unsigned sent_;
    PipeEnd reader_;
    PipeEnd writer_;
};

// [main]
int main()
{
    try {
        // SIGINT and SIGTERM end process() cleanly instead of killing the
        // program; no signal is lost, whenever it arrives.
        velk::StopSignals stopSignals;
        Relay relay(3);
        // A timer cannot be cancelled. This one fails the run if the relay
        // has not finished in time; when it has, the loop is over and the
        // timer never runs.
        Scheduler::instance().timeout(5000, [] {
            throw std::runtime_error("no end of stream within 5 s");
        });
        Scheduler::instance().process();
        if (stopSignals.lastSignal() != 0)
            std::cout << "stopped by signal " << stopSignals.lastSignal() << "\n";
    }
    catch (std::exception & ex) {
        std::cerr << velk::prettyName(typeid(ex)) << ": " << ex.what() << "\n";
        return 1;
    }
    return 0;
}
// [main]
