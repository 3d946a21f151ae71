// SPDX-License-Identifier: BSD-2-Clause
#include "Socket/INetAddressing.hh"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ostream>

#include "Utils/Exception.hh"

namespace velk {

// Converts IPv4 and IPv6 addresses between text, bytes and socket structures, and passes them to
// the socket calls. Both parse() functions go through parseAddress(), which gets the whole input
// as well, so an error quotes all of it even when only the host part is bad. INetAddress keeps
// network-order bytes beside a family; INetSocketAddress keeps a union in which the family field
// tells which member may be read, with AF_UNSPEC for none. The policy functions hand that union to
// the kernel, and peer() and local() have the kernel fill it.
AddressSyntaxException::AddressSyntaxException(std::string const & text, char const * reason)
    : std::invalid_argument("\"" + text + "\": " + reason)
{}

INetAddress::INetAddress() : family_(AF_INET)
{
    // All 16 bytes are cleared, also for IPv4, because operator== compares the full array.
    std::memset(bytes_, 0, sizeof(bytes_));
}

INetAddress INetAddress::any(int family)
{
    INetAddress a;
    // A family other than AF_INET6 ends up as IPv4, so family_ never takes a third value.
    a.family_ = family == AF_INET6 ? AF_INET6 : AF_INET;
    return a;
}

namespace {

    // The address alone; `whole` is the text that the error quotes.
    INetAddress parseAddress(std::string const & text, std::string const & whole)
    {
        // inet_pton is strict: four decimal parts without leading zeros for
        // IPv4, nothing before or after the address.
        in_addr v4;
        // IPv4 is tried first; the two notations cannot be confused, since an IPv6 text contains
        // colons.
        if (::inet_pton(AF_INET, text.c_str(), &v4) == 1)
            return INetAddress::from(v4);
        in6_addr v6;
        if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1)
            return INetAddress::from(v6);
        throw AddressSyntaxException(whole, text.empty() ? "no address"
                                                         : "not an IPv4 or IPv6 address");
    }

} // namespace

INetAddress INetAddress::parse(std::string const & text)
{
    return parseAddress(text, text);
}

INetAddress INetAddress::from(in_addr const & addr)
{
    INetAddress a;
    // Fills the first 4 bytes; the other 12 stay zero from the constructor, as comparison
    // requires.
    std::memcpy(a.bytes_, &addr, sizeof(addr));
    return a;
}

INetAddress INetAddress::from(std::uint32_t ipv4)
{
    in_addr addr;
    // Callers pass host order: 0xEF010203 becomes the bytes EF 01 02 03 in memory, which print as
    // 239.1.2.3.
    addr.s_addr = htonl(ipv4);
    return from(addr);
}

INetAddress INetAddress::from(in6_addr const & addr)
{
    INetAddress a;
    a.family_ = AF_INET6;
    std::memcpy(a.bytes_, &addr, sizeof(addr));
    return a;
}

int INetAddress::family() const
{
    return family_;
}

// For IPv4 the upper four bits decide: 239 is 0xEF and masks to 0xE0, a match, while 240 is 0xF0
// and masks to 0xF0, no match.
bool INetAddress::isMulticast() const
{
    // 224.0.0.0/4 and ff00::/8
    return family_ == AF_INET ? (bytes_[0] & 0xF0) == 0xE0 : bytes_[0] == 0xFF;
}

bool INetAddress::isAny() const
{
    static unsigned char const zero[16] = {};
    return std::memcmp(bytes_, zero, family_ == AF_INET ? 4 : 16) == 0;
}

in_addr INetAddress::v4() const
{
    in_addr a;
    std::memcpy(&a, bytes_, sizeof(a));
    return a;
}

in6_addr INetAddress::v6() const
{
    in6_addr a;
    std::memcpy(&a, bytes_, sizeof(a));
    return a;
}

std::string INetAddress::str() const
{
    // Sized for the longest IPv6 text with its terminator, so an IPv4 text fits as well.
    char text[INET6_ADDRSTRLEN];
    ::inet_ntop(family_, bytes_, text, sizeof(text));
    return text;
}

bool operator==(INetAddress const & a, INetAddress const & b)
{
    return a.family_ == b.family_ && std::memcmp(a.bytes_, b.bytes_, sizeof(a.bytes_)) == 0;
}

std::ostream & operator<<(std::ostream & os, INetAddress const & address)
{
    return os << address.str();
}

INetSocketAddress::INetSocketAddress()
{
    std::memset(&addr_, 0, sizeof(addr_));
    addr_.any.sa_family = AF_UNSPEC;
}

// Delegating first zeroes the whole union, so the fields not set here, such as the IPv6 flow
// information and scope id, are 0.
INetSocketAddress::INetSocketAddress(INetAddress const & address, std::uint16_t port)
    : INetSocketAddress()
{
    if (address.family() == AF_INET) {
        addr_.v4.sin_family = AF_INET;
        addr_.v4.sin_port = htons(port);
        addr_.v4.sin_addr = address.v4();
    }
    else {
        addr_.v6.sin6_family = AF_INET6;
        addr_.v6.sin6_port = htons(port);
        addr_.v6.sin6_addr = address.v6();
    }
}

INetSocketAddress INetSocketAddress::parse(std::string const & text)
{
    std::string host;
    std::string::size_type colon;
    // Both branches leave the address in host and the expected position of the port's colon in
    // colon. For "[ff15::1]:1234" the bracket closes at 8, so host is the 7 characters "ff15::1"
    // and colon is 9.
    if (!text.empty() && text[0] == '[') {
        std::string::size_type close = text.find(']');
        if (close == std::string::npos)
            throw AddressSyntaxException(text, "missing \"]\" after the IPv6 address");
        host = text.substr(1, close - 1);
        colon = close + 1;
        // With nothing after the bracket, colon equals the text size; that case passes here and is
        // reported below as a missing port.
        if (colon < text.size() && text[colon] != ':')
            throw AddressSyntaxException(text, "expected \":PORT\" after \"]\"");
        if (parseAddress(host, text).family() != AF_INET6)
            throw AddressSyntaxException(text, "only an IPv6 address goes in brackets");
    }
    else {
        // The last colon separates the port. "ff15::1:1234" gives the host "ff15::1", whose own
        // colons show that brackets are missing. Without a colon, substr() takes the whole text.
        colon = text.rfind(':');
        host = text.substr(0, colon);
        if (colon != std::string::npos && host.find(':') != std::string::npos)
            throw AddressSyntaxException(text, "an IPv6 address with a port needs brackets: "
                                               "[ADDRESS]:PORT");
    }
    // Covers a text without a colon, one that ends in it, and a bracketed address with nothing
    // behind it.
    if (colon == std::string::npos || colon + 1 >= text.size())
        throw AddressSyntaxException(text, "missing \":PORT\"");
    std::string const port = text.substr(colon + 1);
    // The order matters: std::stoul() runs only on one to five digits, so it can neither throw nor
    // accept a sign or a space. The largest such value, 99999, is then caught by the range check.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos
        || std::stoul(port) > 65535)
        throw AddressSyntaxException(text, "the port is not a number from 0 to 65535");
    unsigned long const value = std::stoul(port);
    return INetSocketAddress(parseAddress(host, text), std::uint16_t(value));
}

int INetSocketAddress::family() const
{
    return addr_.any.sa_family;
}

bool INetSocketAddress::isSet() const
{
    return family() == AF_INET || family() == AF_INET6;
}

INetAddress INetSocketAddress::address() const
{
    if (family() == AF_INET6)
        return INetAddress::from(addr_.v6.sin6_addr);
    if (family() == AF_INET)
        return INetAddress::from(addr_.v4.sin_addr);
    return INetAddress();
}

std::uint16_t INetSocketAddress::port() const
{
    if (family() == AF_INET6)
        return ntohs(addr_.v6.sin6_port);
    if (family() == AF_INET)
        return ntohs(addr_.v4.sin_port);
    return 0;
}

std::string INetSocketAddress::str() const
{
    if (!isSet())
        return "(unset)";
    std::string const port = ":" + std::to_string(this->port());
    // Brackets keep the address's own colons apart from the one before the port, so parse() can
    // read the text back.
    if (family() == AF_INET6)
        return "[" + address().str() + "]" + port;
    return address().str() + port;
}

sockaddr * INetSocketAddress::sockaddr_p()
{
    return &addr_.any;
}

sockaddr const * INetSocketAddress::sockaddr_p() const
{
    return &addr_.any;
}

socklen_t INetSocketAddress::sockaddr_len() const
{
    return family() == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

socklen_t INetSocketAddress::sockaddr_capacity() const
{
    return sizeof(addr_);
}

bool operator==(INetSocketAddress const & a, INetSocketAddress const & b)
{
    // Flow information and scope id of an IPv6 address take no part in the comparison.
    return a.family() == b.family() && a.port() == b.port() && a.address() == b.address();
}

std::ostream & operator<<(std::ostream & os, INetSocketAddress const & address)
{
    return os << address.str();
}

namespace {

    // Must be given the result directly, before another call can change errno.
    int checkCall(int rv)
    {
        if (rv < 0)
            throw SystemException(errno);
        return rv;
    }

} // namespace

void INetAddressingPolicy::connect(FileHandle handle, INetSocketAddress const & addr)
{
    checkCall(::connect(handle.fd(), addr.sockaddr_p(), addr.sockaddr_len()));
}

void INetAddressingPolicy::bind(FileHandle handle, INetSocketAddress const & addr)
{
    checkCall(::bind(handle.fd(), addr.sockaddr_p(), addr.sockaddr_len()));
}

void INetAddressingPolicy::peer(FileHandle handle, INetSocketAddress & addr)
{
    // The kernel reads this as the room available and overwrites it with the real length. The size
    // of the union, not of the current family, lets an unset address receive either kind.
    socklen_t len = addr.sockaddr_capacity();
    checkCall(::getpeername(handle.fd(), addr.sockaddr_p(), &len));
}

void INetAddressingPolicy::local(FileHandle handle, INetSocketAddress & addr)
{
    socklen_t len = addr.sockaddr_capacity();
    checkCall(::getsockname(handle.fd(), addr.sockaddr_p(), &len));
}

} // namespace velk
