// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_SOCKET_UDPSOCKETHANDLE_HH
#define VELK_SOCKET_UDPSOCKETHANDLE_HH

#include <memory>
#include <optional>
#include <string>

#include "Socket/BufferingPolicy.hh"
#include "Socket/CommunicationPolicy.hh"
#include "Socket/FramingPolicy.hh"
#include "Socket/INetAddressing.hh"
#include "Socket/ProtocolClientSocketHandle.hh"
#include "Socket/ReadWritePolicy.hh"
#include "Socket/SocketPolicy.hh"
#include "Socket/SocketProtocol.hh"

namespace velk {

/// UDP over IPv4 or IPv6: internet addresses, one datagram per read,
/// unconnected, readable, writeable, with socket buffer sizes.
typedef SocketPolicy<INetAddressingPolicy, DatagramFramingPolicy, UnconnectedCommunicationPolicy,
                     ReadablePolicy, WriteablePolicy, SocketBufferingPolicy>
    UDPSocketPolicy;

/// One datagram taken by UDPSocketProtocol::receive().
struct UDPDatagram
{
    unsigned size;          ///< bytes stored
    bool truncated;         ///< the datagram was longer than the buffer; the rest is lost
    INetSocketAddress from; ///< the sender
};

/// The index of the network interface `name` ("eth0"); SystemException(ENODEV),
/// "No such device", when there is none.
unsigned interfaceIndex(std::string const & name);

/// A UDP socket of one family, chosen when the handle is made:
/// `UDPSocketHandle socket(AF_INET6)`, or `UDPSocketHandle socket(group.family())`.
/// The socket is non-blocking, for the scheduler, and receives only the
/// multicast groups it joined itself, not those that other sockets of the
/// host joined on the same port.
///
/// Multicast groups are joined on an interface given by its index or its
/// name; index 0 lets the kernel choose it from the routes to the group.
/// Each operation acts on the descriptor of the attached body; a failing one
/// throws SystemException with the kernel's errno.
class UDPSocketProtocol : public ConcreteSocketProtocol<UDPSocketPolicy>
{
public:
    /// `family` AF_INET or AF_INET6.
    void init_client(int family) const;

    /// The size of the next datagram (FIONREAD), so that a read takes it
    /// whole; 0 both when nothing is pending and for an empty datagram.
    unsigned available() const override;
    bool eof() const override;
    std::unique_ptr<SocketProtocol> clone() const override;
    /// Adds "udp.family" ("IPv4", "IPv6") and "udp.pending".
    void state(SocketStateMap & map, unsigned lod) const override;

    /// AF_INET or AF_INET6.
    int family() const;

    /// One datagram into [start, end), with its sender; no value when
    /// nothing is pending on the non-blocking socket. Unlike a read, an empty
    /// datagram and nothing at all differ here: an empty datagram gives a
    /// value of size 0.
    std::optional<UDPDatagram> receive(char * start, char * end) const;

    /// SO_REUSEADDR: several sockets may then bind the same group and port.
    void reuseAddress(bool on) const;
    /// Asks for a receive buffer of `bytes` (SO_RCVBUF, and where that is
    /// capped by net.core.rmem_max, SO_RCVBUFFORCE for a privileged caller)
    /// and returns what the kernel granted, as SO_RCVBUF reads it back: Linux
    /// doubles the size it grants, for its bookkeeping.
    unsigned receiveBufferSize(unsigned bytes) const;

    void joinGroup(INetAddress const & group, unsigned interface = 0) const;
    void joinGroup(INetAddress const & group, std::string const & interface) const;
    void leaveGroup(INetAddress const & group, unsigned interface = 0) const;
    void leaveGroup(INetAddress const & group, std::string const & interface) const;
    /// Source-specific multicast (RFC 4607): only what `source` sends to
    /// `group`.
    void joinSourceGroup(INetAddress const & group, INetAddress const & source,
                         unsigned interface = 0) const;
    void joinSourceGroup(INetAddress const & group, INetAddress const & source,
                         std::string const & interface) const;
    void leaveSourceGroup(INetAddress const & group, INetAddress const & source,
                          unsigned interface = 0) const;
    void leaveSourceGroup(INetAddress const & group, INetAddress const & source,
                          std::string const & interface) const;

    // Sending to a group.

    /// The interface multicast datagrams leave by; 0 for the routes' choice.
    void multicastInterface(unsigned interface) const;
    /// Whether this host's own members of a group get what it sends (on by
    /// default).
    void multicastLoop(bool on) const;
    /// Hops (TTL) of multicast datagrams sent; 1 by default: this link only.
    void multicastHops(unsigned hops) const;

private:
    void membership(int request, INetAddress const & group, INetAddress const * source,
                    unsigned interface) const;
    /// The IPPROTO_IP option for IPv4, the IPPROTO_IPV6 one for IPv6.
    void setFamilyInt(int v4Option, int v6Option, int value) const;
};

typedef ProtocolClientSocketHandle<UDPSocketProtocol> UDPSocketHandle;

} // namespace velk

#endif
