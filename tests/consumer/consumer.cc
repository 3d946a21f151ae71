// A program built against an installed velk: a timer sends records over a
// socket pair, and a scheduler callback receives them.

#include <cerrno>
#include <iostream>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "Scheduler/Scheduler.hh"
#include "Utils/Exception.hh"
#include "Utils/TypeInfo.hh"
#include "Utils/impl/membind.hh"

using velk::Scheduler;

namespace {

class Endpoint : public velk::FileHandle
{
public:
    Endpoint() {}
    explicit Endpoint(int fd)
        : velk::FileHandle(std::unique_ptr<velk::FileBody>(new velk::FileBody(fd)))
    {}
};

class Link
{
public:
    Link()
        : sent_(0), received_(0)
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) < 0)
            throw velk::SystemException(errno);
        in_ = Endpoint(fds[0]);
        out_ = Endpoint(fds[1]);
        Scheduler::instance().add(in_, velk::membind(&Link::receive, this), Scheduler::EV_READ);
        Scheduler::instance().timeout(1, velk::membind(&Link::send, this));
    }

private:
    static constexpr unsigned Records = 3;

    void send()
    {
        std::string const record = "record " + std::to_string(++sent_);
        if (::send(out_.fd(), record.data(), record.size(), 0) < 0)
            throw velk::SystemException(errno);
        if (sent_ < Records)
            Scheduler::instance().timeout(1, velk::membind(&Link::send, this));
    }

    void receive(Endpoint const & handle, Scheduler::EventId)
    {
        char buffer[64];
        ssize_t n = ::recv(handle.fd(), buffer, sizeof(buffer), 0);
        if (n < 0)
            throw velk::SystemException(errno);
        std::cout << "received " << std::string(buffer, n) << "\n";
        if (++received_ == Records)
            Scheduler::instance().terminate();
    }

    unsigned sent_;
    unsigned received_;
    Endpoint in_;
    Endpoint out_;
};

} // namespace

int main()
{
    try {
        Link link;
        Scheduler::instance().process();
    }
    catch (std::exception & ex) {
        std::cerr << velk::prettyName(typeid(ex)) << ": " << ex.what() << "\n";
        return 1;
    }
    return 0;
}
