// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_SOCKET_BUFFERINGPOLICY_HH
#define VELK_SOCKET_BUFFERINGPOLICY_HH

#include "Socket/FileHandle.hh"
#include "Socket/SocketPolicy.hh"

namespace velk {

/// The socket-level receive and send buffer sizes (SO_RCVBUF, SO_SNDBUF).
/// The sizes read back are the kernel's: Linux doubles a size it is given,
/// for its bookkeeping, and bounds it by the system limits.
class SocketBufferingPolicy : public BufferingPolicyBase
{
public:
    static unsigned rcvbuf(FileHandle handle);
    static void rcvbuf(FileHandle handle, unsigned size);
    static unsigned sndbuf(FileHandle handle);
    static void sndbuf(FileHandle handle, unsigned size);
};

} // namespace velk

#endif
