// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_SOCKET_FRAMINGPOLICY_HH
#define VELK_SOCKET_FRAMINGPOLICY_HH

#include "Socket/SocketPolicy.hh"

namespace velk {

/// Message framing: each read delivers one message (a datagram, a section).
class DatagramFramingPolicy : public FramingPolicyBase
{};

} // namespace velk

#endif
