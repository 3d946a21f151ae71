// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_EXAMPLES_DVBDEC_TUNSINK_HH
#define VELK_EXAMPLES_DVBDEC_TUNSINK_HH

// The datagrams to a TUN interface (IFF_TUN | IFF_NO_PI: each write one IP
// datagram), so that the host's own tools see the broadcast's IP traffic as
// a card's network interface would show it. The interface is created when
// missing (that needs CAP_NET_ADMIN, as does bringing it up); one created
// here goes away when the program ends, a persistent one stays.

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Examples/DVBdec/Errors.hh"
#include "Examples/DVBdec/Records.hh"

namespace dvbdec {

class TunSink : public Sink
{
public:
    explicit TunSink(std::string const & name) : name_(name), fd_(-1)
    {
        fd_ = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0)
            throw ObjectError(errno, "/dev/net/tun");
        ifreq ifr;
        std::memset(&ifr, 0, sizeof(ifr));
        ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
        std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
        if (::ioctl(fd_, TUNSETIFF, &ifr) < 0)
            fail(errno);
        up();
    }

    ~TunSink() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    TunSink(TunSink const &) = delete;
    TunSink & operator=(TunSink const &) = delete;

    void record(Record const & r) override
    {
        if (r.kind != Record::Datagram)
            return;
        // The interface takes IPv4 and IPv6 only; anything else is no
        // datagram of the host's.
        unsigned const version = r.data[0] >> 4;
        if (version != 4 && version != 6)
            return;
        for (;;) {
            if (::write(fd_, r.data, r.size) >= 0)
                return;
            if (errno == EINTR)
                continue;
            // A full queue drops, as a network card does.
            if (errno == EAGAIN || errno == ENOBUFS)
                return;
            throw ObjectError(errno, name_);
        }
    }

private:
    void up()
    {
        int const s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (s < 0)
            fail(errno);
        ifreq ifr;
        std::memset(&ifr, 0, sizeof(ifr));
        std::strncpy(ifr.ifr_name, name_.c_str(), IFNAMSIZ - 1);
        int err = 0;
        if (::ioctl(s, SIOCGIFFLAGS, &ifr) < 0)
            err = errno;
        else if (!(ifr.ifr_flags & IFF_UP)) {
            ifr.ifr_flags = short(ifr.ifr_flags | IFF_UP);
            if (::ioctl(s, SIOCSIFFLAGS, &ifr) < 0)
                err = errno;
        }
        ::close(s);
        if (err)
            fail(err);
    }

    [[noreturn]] void fail(int err)
    {
        ::close(fd_);
        fd_ = -1;
        throw ObjectError(err, name_);
    }

    std::string name_;
    int fd_;
};

} // namespace dvbdec

#endif
