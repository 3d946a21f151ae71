// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_SOCKET_PROTOCOLCLIENTSOCKETHANDLE_HH
#define VELK_SOCKET_PROTOCOLCLIENTSOCKETHANDLE_HH

#include "Socket/ClientSocketHandle.hh"
#include "Socket/FileHandle.hh"

namespace velk {

/// The handle programs declare: it knows its concrete protocol, creates it,
/// lets it open the descriptor, and gives typed access to its operations.
template <class SProtocol>
class ProtocolClientSocketHandle
    : public ClientSocketHandle<typename SProtocol::Policy>
{
public:
    typedef SProtocol Protocol;

    enum UninitializedType { Uninitialized };

    /// Creates the protocol and calls its init_client(), which opens and
    /// installs the descriptor. If that throws, nothing of the handle stays.
    ProtocolClientSocketHandle();
    /// A handle with its protocol and body, but no descriptor opened.
    explicit ProtocolClientSocketHandle(UninitializedType);
    /// As the default constructor, with init_client(a1) (for a UDP socket:
    /// its address family; for a software demux handle: the demux).
    template <class A1>
    explicit ProtocolClientSocketHandle(A1 const & a1);
    /// As the default constructor, with init_client(a1, a2) (for a DVB
    /// device: its adapter and device numbers).
    template <class A1, class A2>
    ProtocolClientSocketHandle(A1 const & a1, A2 const & a2);

    Protocol const & protocol() const;

    static ProtocolClientSocketHandle cast_static(FileHandle handle);
    /// As ClientSocketHandle::cast_dynamic; the protocol must be a `Protocol`
    /// too.
    static ProtocolClientSocketHandle cast_dynamic(FileHandle handle);

protected:
    ProtocolClientSocketHandle(FileHandle other, bool);
};

} // namespace velk

#include "Socket/ProtocolClientSocketHandle.cti"

#endif
