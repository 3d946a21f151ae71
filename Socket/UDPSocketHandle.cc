// SPDX-License-Identifier: BSD-2-Clause
#include "Socket/UDPSocketHandle.hh"

#include <cerrno>
#include <climits>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "Socket/SocketHandle.hh"
#include "Utils/Exception.hh"

namespace velk {

namespace {

    // Carries out UDP socket operations for IPv4 and IPv6 as system calls on the descriptor held
    // by the attached body. init_client() opens that descriptor and stores it there; the later
    // operations fetch it with body().fd() and keep no state of their own. The address family
    // isn't remembered either: where the two families differ, the kernel is asked for it first.
    // Joins and leaves, by index or by name, with or without a source, all end in membership().
    void setOption(int fd, int level, int option, void const * value, socklen_t size)
    {
        if (::setsockopt(fd, level, option, value, size) < 0)
            throw SystemException(errno);
    }

    // `value` may live on this call's stack, as setsockopt() reads it before returning. A bool
    // argument arrives as 0 or 1.
    void setInt(int fd, int level, int option, int value)
    {
        setOption(fd, level, option, &value, sizeof(value));
    }

    int getInt(int fd, int level, int option)
    {
        int value = 0;
        socklen_t len = sizeof(value);
        if (::getsockopt(fd, level, option, &value, &len) < 0)
            throw SystemException(errno);
        return value;
    }

    void copyAddress(sockaddr_storage & to, INetAddress const & address)
    {
        INetSocketAddress const a(address, 0);
        // Zeroed first, because an IPv4 or IPv6 address fills only the start of a
        // sockaddr_storage.
        std::memset(&to, 0, sizeof(to));
        std::memcpy(&to, a.sockaddr_p(), a.sockaddr_len());
    }

} // namespace

unsigned interfaceIndex(std::string const & name)
{
    unsigned index = ::if_nametoindex(name.c_str());
    // 0 must not get through as an index: the join methods would take it as the kernel's choice of
    // interface.
    if (index == 0)
        throw SystemException(ENODEV);
    return index;
}

void UDPSocketProtocol::init_client(int family) const
{
    // Checked here because socket() itself would accept other families, such as AF_UNIX, for
    // SOCK_DGRAM.
    if (family != AF_INET && family != AF_INET6)
        throw SystemException(EAFNOSUPPORT);
    int fd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw SystemException(errno);
    // Stored before the option call below can throw, so that the descriptor is by then in the body
    // and not just in this local.
    body().fd(fd);
    // Linux hands a socket bound to a port every group that any socket of
    // the host joined on that port, unless told not to. The IPv6 option is
    // younger (Linux 4.20): without it the old behaviour stays.
    int const off = 0;
    if (::setsockopt(fd, family == AF_INET ? IPPROTO_IP : IPPROTO_IPV6,
                     family == AF_INET ? IP_MULTICAST_ALL : IPV6_MULTICAST_ALL, &off, sizeof(off))
            < 0
        && errno != ENOPROTOOPT)
        throw SystemException(errno);
}

unsigned UDPSocketProtocol::available() const
{
    int n = 0;
    if (::ioctl(body().fd(), FIONREAD, &n) < 0)
        throw SystemException(errno);
    return unsigned(n);
}

bool UDPSocketProtocol::eof() const
{
    // UDP has no end of stream, and an empty datagram is ordinary data.
    return false;
}

std::unique_ptr<SocketProtocol> UDPSocketProtocol::clone() const
{
    // The new object is default-constructed: it takes over nothing from this one, its descriptor
    // included.
    return std::unique_ptr<SocketProtocol>(new UDPSocketProtocol());
}

void UDPSocketProtocol::state(SocketStateMap & map, unsigned lod) const
{
    SocketProtocol::state(map, lod);
    // Without a descriptor the queries below would throw; the base's entries are still reported.
    if (body().fd() < 0)
        return;
    map["udp.family"] = std::string(family() == AF_INET ? "IPv4" : "IPv6");
    map["udp.pending"] = available();
}

int UDPSocketProtocol::family() const
{
    return getInt(body().fd(), SOL_SOCKET, SO_DOMAIN);
}

std::optional<UDPDatagram> UDPSocketProtocol::receive(char * start, char * end) const
{
    UDPDatagram d;
    // Needs start <= end: a negative difference would turn into a huge unsigned size.
    unsigned const size = unsigned(end - start);
    for (;;) {
        // recvfrom() overwrites the length, so each try starts from the full capacity.
        socklen_t len = d.from.sockaddr_capacity();
        // MSG_TRUNC: the result is the datagram's length, even beyond the buffer.
        ssize_t rv = ::recvfrom(body().fd(), start, size, MSG_TRUNC, d.from.sockaddr_p(), &len);
        if (rv >= 0) {
            // With a 16-byte buffer, a 19-byte datagram gives rv 19: truncated, size 16. One of
            // exactly 16 bytes is not truncated.
            d.truncated = std::size_t(rv) > size;
            d.size = d.truncated ? size : unsigned(rv);
            return d;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN)
            return std::nullopt;
        throw SystemException(errno);
    }
}

void UDPSocketProtocol::reuseAddress(bool on) const
{
    // Has to be set before bind() to let several sockets share the address.
    setInt(body().fd(), SOL_SOCKET, SO_REUSEADDR, on);
}

unsigned UDPSocketProtocol::receiveBufferSize(unsigned bytes) const
{
    int const fd = body().fd();
    // Capped so that the kernel's doubling still fits an int: 3000000000 becomes 1073741823,
    // doubled 2147483646.
    int const value = bytes > unsigned(INT_MAX / 2) ? INT_MAX / 2 : int(bytes);
    // Asking for 65536 reads back as 131072, half of which is no less than the request, so nothing
    // is forced.
    setInt(fd, SOL_SOCKET, SO_RCVBUF, value);
    // The kernel grants twice what it takes; less means rmem_max cut it.
    // A privileged caller may go beyond; anyone else keeps what was granted.
    if (getInt(fd, SOL_SOCKET, SO_RCVBUF) / 2 < value)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &value, sizeof(value));
    // Read again because the forced request may have changed the size; if that was refused, the
    // smaller figure returned here is the only sign.
    return unsigned(getInt(fd, SOL_SOCKET, SO_RCVBUF));
}

void UDPSocketProtocol::membership(int request, INetAddress const & group,
                                   INetAddress const * source, unsigned interface) const
{
    // `this->` is needed, as the local already hides the method of that name in its own
    // initializer.
    int const family = this->family();
    if (group.family() != family || (source && source->family() != family))
        throw SystemException(EAFNOSUPPORT);
    int const level = family == AF_INET ? IPPROTO_IP : IPPROTO_IPV6;
    if (source) {
        // The structure must match the request: the source requests take group_source_req, the
        // plain ones group_req. Callers therefore pass a source with exactly those.
        group_source_req req;
        std::memset(&req, 0, sizeof(req));
        req.gsr_interface = interface;
        copyAddress(req.gsr_group, group);
        copyAddress(req.gsr_source, *source);
        setOption(body().fd(), level, request, &req, sizeof(req));
    }
    else {
        group_req req;
        std::memset(&req, 0, sizeof(req));
        req.gr_interface = interface;
        copyAddress(req.gr_group, group);
        setOption(body().fd(), level, request, &req, sizeof(req));
    }
}

void UDPSocketProtocol::joinGroup(INetAddress const & group, unsigned interface) const
{
    membership(MCAST_JOIN_GROUP, group, nullptr, interface);
}

void UDPSocketProtocol::joinGroup(INetAddress const & group, std::string const & interface) const
{
    // The index is unsigned, so this picks the other overload and does not recurse.
    joinGroup(group, interfaceIndex(interface));
}

void UDPSocketProtocol::leaveGroup(INetAddress const & group, unsigned interface) const
{
    membership(MCAST_LEAVE_GROUP, group, nullptr, interface);
}

void UDPSocketProtocol::leaveGroup(INetAddress const & group, std::string const & interface) const
{
    leaveGroup(group, interfaceIndex(interface));
}

void UDPSocketProtocol::joinSourceGroup(INetAddress const & group, INetAddress const & source,
                                        unsigned interface) const
{
    membership(MCAST_JOIN_SOURCE_GROUP, group, &source, interface);
}

void UDPSocketProtocol::joinSourceGroup(INetAddress const & group, INetAddress const & source,
                                        std::string const & interface) const
{
    joinSourceGroup(group, source, interfaceIndex(interface));
}

void UDPSocketProtocol::leaveSourceGroup(INetAddress const & group, INetAddress const & source,
                                         unsigned interface) const
{
    // Drops this one source; others joined for the same group stay.
    membership(MCAST_LEAVE_SOURCE_GROUP, group, &source, interface);
}

void UDPSocketProtocol::leaveSourceGroup(INetAddress const & group, INetAddress const & source,
                                         std::string const & interface) const
{
    leaveSourceGroup(group, source, interfaceIndex(interface));
}

void UDPSocketProtocol::multicastInterface(unsigned interface) const
{
    int const fd = body().fd();
    if (family() == AF_INET) {
        // IPv4 takes a structure here, IPv6 a plain int. The zeroed addresses leave the choice to
        // the index.
        ip_mreqn req;
        std::memset(&req, 0, sizeof(req));
        req.imr_ifindex = int(interface);
        setOption(fd, IPPROTO_IP, IP_MULTICAST_IF, &req, sizeof(req));
    }
    else
        setInt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, int(interface));
}

void UDPSocketProtocol::multicastLoop(bool on) const
{
    setFamilyInt(IP_MULTICAST_LOOP, IPV6_MULTICAST_LOOP, on);
}

void UDPSocketProtocol::multicastHops(unsigned hops) const
{
    // The kernel refuses a value such as 256 with EINVAL, which is thrown.
    setFamilyInt(IP_MULTICAST_TTL, IPV6_MULTICAST_HOPS, int(hops));
}

void UDPSocketProtocol::setFamilyInt(int v4Option, int v6Option, int value) const
{
    if (family() == AF_INET)
        setInt(body().fd(), IPPROTO_IP, v4Option, value);
    else
        setInt(body().fd(), IPPROTO_IPV6, v6Option, value);
}

} // namespace velk
