// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_SOCKET_INETADDRESSING_HH
#define VELK_SOCKET_INETADDRESSING_HH

#include <cstdint>
#include <iosfwd>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>

#include "Socket/AddressingPolicy.hh"
#include "Socket/FileHandle.hh"
#include "Socket/SocketPolicy.hh"

namespace velk {

/// An address text that does not parse. The message quotes the text and
/// says what is wrong with it: "239.1.1.1": missing ":PORT".
class AddressSyntaxException : public std::invalid_argument
{
public:
    AddressSyntaxException(std::string const & text, char const * reason);
};

/// An IPv4 or an IPv6 address, a value that parses and prints itself in the
/// usual notation: "239.1.1.1", "ff15::1". Numeric only: no name is looked
/// up anywhere.
class INetAddress
{
public:
    /// 0.0.0.0.
    INetAddress();
    /// The wildcard address of `family` (AF_INET or AF_INET6): 0.0.0.0 or ::.
    static INetAddress any(int family);
    /// The dotted quad of IPv4 or the notation of RFC 4291 for IPv6,
    /// without brackets; AddressSyntaxException otherwise.
    static INetAddress parse(std::string const & text);
    static INetAddress from(in_addr const & addr);
    /// An IPv4 address as a number, as a header field holds it:
    /// 0xEF010203 is 239.1.2.3.
    static INetAddress from(std::uint32_t ipv4);
    static INetAddress from(in6_addr const & addr);

    /// AF_INET or AF_INET6.
    int family() const;
    bool isMulticast() const;
    bool isAny() const;
    /// Valid for the family only.
    in_addr v4() const;
    in6_addr v6() const;

    /// As parse() reads it; IPv6 in the shortest form of RFC 5952.
    std::string str() const;

    friend bool operator==(INetAddress const & a, INetAddress const & b);
    friend bool operator!=(INetAddress const & a, INetAddress const & b) { return !(a == b); }

private:
    int family_;
    unsigned char bytes_[16];  // the network-order bytes: 4 of them for IPv4
};

std::ostream & operator<<(std::ostream & os, INetAddress const & address);

/// An IPv4 or IPv6 address with a port, the address of a UDP or TCP socket:
/// "239.1.1.1:1234", "[ff15::1]:1234". A value; sockets take it as it is
/// (INetAddressingPolicy).
class INetSocketAddress
{
public:
    /// No address at all (family AF_UNSPEC): what a receive that took
    /// nothing leaves behind.
    INetSocketAddress();
    INetSocketAddress(INetAddress const & address, std::uint16_t port);
    /// "ADDRESS:PORT" with an IPv6 address in brackets, the port in decimal
    /// (0 to 65535); AddressSyntaxException otherwise.
    static INetSocketAddress parse(std::string const & text);

    /// AF_INET, AF_INET6, or AF_UNSPEC when unset.
    int family() const;
    bool isSet() const;
    /// Of an unset address: 0.0.0.0 and port 0.
    INetAddress address() const;
    std::uint16_t port() const;

    /// As parse() reads it; "(unset)" for an unset address.
    std::string str() const;

    sockaddr * sockaddr_p();
    sockaddr const * sockaddr_p() const;
    socklen_t sockaddr_len() const;
    /// The room a receiving call may fill.
    socklen_t sockaddr_capacity() const;

    friend bool operator==(INetSocketAddress const & a, INetSocketAddress const & b);
    friend bool operator!=(INetSocketAddress const & a, INetSocketAddress const & b)
    {
        return !(a == b);
    }

private:
    union {
        sockaddr any;
        sockaddr_in v4;
        sockaddr_in6 v6;
    } addr_;
};

std::ostream & operator<<(std::ostream & os, INetSocketAddress const & address);

/// Addresses of the internet families as INetSocketAddress.
class INetAddressingPolicy : public AddressingPolicyBase
{
public:
    typedef INetSocketAddress Address;

    static void connect(FileHandle handle, INetSocketAddress const & addr);
    static void bind(FileHandle handle, INetSocketAddress const & addr);
    static void peer(FileHandle handle, INetSocketAddress & addr);
    static void local(FileHandle handle, INetSocketAddress & addr);
};

} // namespace velk

#endif
