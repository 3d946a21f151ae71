// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_SOCKET_SOCKETHANDLE_HH
#define VELK_SOCKET_SOCKETHANDLE_HH

#include <memory>
#include <string>
#include <boost/scoped_ptr.hpp>

#include "Socket/FileHandle.hh"
#include "Socket/SocketPolicy.hh"
#include "Socket/SocketProtocol.hh"

namespace velk {

/// A file body that owns its protocol and closes its descriptor the way
/// sockets are closed.
class SocketBody : public FileBody
{
public:
    /// Takes over `protocol` and attaches it to this body; a protocol that
    /// already belongs to a body breaks that body and aborts.
    SocketBody(std::unique_ptr<SocketProtocol> protocol, bool isServer);
    SocketBody(std::unique_ptr<SocketProtocol> protocol, bool isServer, int fd);

    SocketProtocol const & protocol() const;
    bool isServer() const;

    /// "file.handle", "file.refcount", "socket.server", "socket.protocol" and
    /// "socket.policy", then whatever the protocol adds or replaces.
    void state(SocketStateMap & map, unsigned lod) const;

private:
    /// shutdown, then close. A descriptor that is no socket (a device) is
    /// simply closed: its ENOTSOCK from shutdown is no error.
    void v_close() override;
    /// Drops pending output (no linger), then shutdown and close; ignores
    /// every failure.
    void v_terminate() override;
    bool v_eof() const override;

    // The release of the last handle runs FileBody's destructor, which closes
    // with plain close: no shutdown and no linger change on that path.
    boost::scoped_ptr<SocketProtocol> protocol_;
    bool isServer_;
};

/// A handle over a SocketBody whose protocol has a policy of type `SPolicy`
/// or one derived from it axis by axis.
template <class SPolicy>
class SocketHandle : public FileHandle
{
public:
    typedef SPolicy Policy;

    /// A handle without body.
    SocketHandle();

    void state(SocketStateMap & map, unsigned lod = 0) const;
    /// One line "key: value" per entry of the state, in key order.
    std::string dumpState(unsigned lod = 0) const;

    /// Trusts the caller: `handle` must be a socket handle of a fitting policy.
    static SocketHandle cast_static(FileHandle handle);
    /// Throws std::bad_cast when the body of `handle` is no socket body or its
    /// protocol's policy does not fit `SPolicy`. `handle` must have a body.
    static SocketHandle cast_dynamic(FileHandle handle);

protected:
    SocketHandle(std::unique_ptr<SocketProtocol> protocol, bool isServer);
    /// The casts' constructor: shares the body of `other` without a test.
    SocketHandle(FileHandle other, bool);

    SocketBody & body();
    SocketBody const & body() const;
    static SocketBody & body(FileHandle & handle);
    static SocketBody const & body(FileHandle const & handle);
    SocketProtocol const & protocol() const;

    void assign(FileHandle other);

    /// The body of `handle` as a socket body of a fitting policy, or
    /// std::bad_cast.
    static SocketBody const & checkedBody(FileHandle const & handle);
};

namespace detail {

/// One line "key: value" per entry, in key order, unquoted.
std::string dumpState(SocketStateMap const & map);

} // namespace detail

} // namespace velk

#include "Socket/SocketHandle.cci"
#include "Socket/SocketHandle.cti"

#endif
