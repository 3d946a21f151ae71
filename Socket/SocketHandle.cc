// SPDX-License-Identifier: BSD-2-Clause
#include "Socket/SocketHandle.hh"

#include <cassert>
#include <cerrno>
#include <sys/socket.h>
#include <typeinfo>
#include <unistd.h>

#include "Utils/Exception.hh"
#include "Utils/TypeInfo.hh"

namespace velk {

// Ties a descriptor to the protocol that drives it, and reports and closes the pair. Construction
// links both ways: the body owns the protocol, and the protocol points back to its body.
// End-of-data questions go to the protocol, while closing and terminating act on the descriptor
// directly.
SocketBody::SocketBody(std::unique_ptr<SocketProtocol> protocol, bool isServer)
    : SocketBody(std::move(protocol), isServer, -1)
{}

SocketBody::SocketBody(std::unique_ptr<SocketProtocol> protocol, bool isServer, int fd)
    : FileBody(fd), protocol_(protocol.release()), isServer_(isServer)
{
    assert(!protocol_->body_);
    protocol_->body_ = this;
}

void SocketBody::state(SocketStateMap & map, unsigned lod) const
{
    map["file.handle"] = fd();
    map["file.refcount"] = refcount();
    map["socket.server"] = isServer();
    SocketProtocol const & proto = protocol();
    // typeid sees through these references to the concrete types; the base names would say
    // nothing.
    SocketPolicyBase const & policy = proto.policy();
    map["socket.protocol"] = prettyName(typeid(proto));
    map["socket.policy"] = prettyName(typeid(policy));
    // Comes last so that the protocol's entries replace those set above.
    protocol().state(map, lod);
}

void SocketBody::v_close()
{
    // If shutdown fails with anything but ENOTSOCK, the throw leaves the descriptor open, so the
    // caller can still terminate.
    if (::shutdown(fd(), SHUT_RDWR) < 0 && errno != ENOTSOCK)
        throw SystemException(errno);
    if (::close(fd()) < 0)
        throw SystemException(errno);
}

void SocketBody::v_terminate()
{
    struct linger ling;
    ling.l_onoff = 0;
    ling.l_linger = 0;
    ::setsockopt(fd(), SOL_SOCKET, SO_LINGER, &ling, sizeof(ling));
    ::shutdown(fd(), SHUT_RDWR);
    ::close(fd());
}

bool SocketBody::v_eof() const
{
    return protocol().eof();
}

std::string detail::dumpState(SocketStateMap const & map)
{
    std::string text;
    for (auto const & entry : map) {
        text += entry.first;
        text += ": ";
        text += entry.second;
        text += "\n";
    }
    return text;
}

} // namespace velk
