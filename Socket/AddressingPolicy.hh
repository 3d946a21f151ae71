// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_SOCKET_ADDRESSINGPOLICY_HH
#define VELK_SOCKET_ADDRESSINGPOLICY_HH

#include <sys/socket.h>

#include "Socket/FileHandle.hh"
#include "Socket/SocketPolicy.hh"

namespace velk {

/// A socket address of any family, large enough for all of them.
class GenericSockAddr
{
public:
    /// An address of family AF_UNSPEC, all bytes zero.
    GenericSockAddr();

    sockaddr * sockaddr_p();
    sockaddr const * sockaddr_p() const;
    /// The length of the address of the family stored; the whole storage for
    /// families it does not know. Receiving calls get the whole storage.
    socklen_t sockaddr_len() const;
    /// The room a receiving call may fill: the whole storage.
    socklen_t sockaddr_capacity() const;

private:
    sockaddr_storage addr_;
};

/// The handle has no addresses: no connect, bind, peer or local.
class NoAddressingPolicy : public AddressingPolicyBase
{};

/// Addresses as GenericSockAddr, whatever the family of the socket. Its
/// `Address` type is what the address-taking operations of the read and
/// write axes need.
class GenericAddressingPolicy : public AddressingPolicyBase
{
public:
    typedef GenericSockAddr Address;

    /// On a non-blocking stream socket a connection still under way is
    /// reported as SystemException(EINPROGRESS).
    static void connect(FileHandle handle, GenericSockAddr const & addr);
    static void bind(FileHandle handle, GenericSockAddr const & addr);
    static void peer(FileHandle handle, GenericSockAddr & addr);
    static void local(FileHandle handle, GenericSockAddr & addr);
};

} // namespace velk

#endif
