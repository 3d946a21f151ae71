// SPDX-License-Identifier: BSD-2-Clause
#include "Socket/AddressingPolicy.hh"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <netinet/in.h>
#include <sys/un.h>

#include "Utils/Exception.hh"

namespace velk {

// Keeps a socket address of any family in one sockaddr_storage and passes it to the socket calls.
// The stored family decides how many bytes connect() and bind() hand to the kernel, while peer()
// and local() let the kernel fill the storage, family included. A failed call becomes a
// SystemException carrying errno.
GenericSockAddr::GenericSockAddr()
{
    std::memset(&addr_, 0, sizeof(addr_));
    addr_.ss_family = AF_UNSPEC;
}

sockaddr * GenericSockAddr::sockaddr_p()
{
    return reinterpret_cast<sockaddr *>(&addr_);
}

sockaddr const * GenericSockAddr::sockaddr_p() const
{
    return reinterpret_cast<sockaddr const *>(&addr_);
}

socklen_t GenericSockAddr::sockaddr_len() const
{
    // Derived from the family on each call, so no length is stored that could go stale: on Linux
    // 16 bytes for AF_INET and 28 for AF_INET6.
    switch (addr_.ss_family) {
    case AF_INET:
        return sizeof(sockaddr_in);
    case AF_INET6:
        return sizeof(sockaddr_in6);
    case AF_UNIX: {
        // The kernel refuses a length beyond sockaddr_un; a path name ends at
        // its NUL, an abstract name (leading NUL) takes the whole field.
        sockaddr_un const & un = reinterpret_cast<sockaddr_un const &>(addr_);
        if (un.sun_path[0] == '\0')
            return sizeof(sockaddr_un);
        return offsetof(sockaddr_un, sun_path) + strnlen(un.sun_path, sizeof(un.sun_path)) + 1;
    }
    default:
        return sizeof(addr_);
    }
}

socklen_t GenericSockAddr::sockaddr_capacity() const
{
    return sizeof(addr_);
}

void GenericAddressingPolicy::connect(FileHandle handle, GenericSockAddr const & addr)
{
    if (::connect(handle.fd(), addr.sockaddr_p(), addr.sockaddr_len()) < 0)
        throw SystemException(errno);
}

void GenericAddressingPolicy::bind(FileHandle handle, GenericSockAddr const & addr)
{
    if (::bind(handle.fd(), addr.sockaddr_p(), addr.sockaddr_len()) < 0)
        throw SystemException(errno);
}

void GenericAddressingPolicy::peer(FileHandle handle, GenericSockAddr & addr)
{
    // The full room, not sockaddr_len(): an address that last held AF_INET would offer 16 bytes
    // and cut an IPv6 peer short. The length the kernel writes back is not kept.
    socklen_t len = sizeof(sockaddr_storage);
    if (::getpeername(handle.fd(), addr.sockaddr_p(), &len) < 0)
        throw SystemException(errno);
}

void GenericAddressingPolicy::local(FileHandle handle, GenericSockAddr & addr)
{
    // After a bind to port 0 this is how the port the kernel chose is learned.
    socklen_t len = sizeof(sockaddr_storage);
    if (::getsockname(handle.fd(), addr.sockaddr_p(), &len) < 0)
        throw SystemException(errno);
}

} // namespace velk
