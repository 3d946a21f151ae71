// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_SOCKET_COMMUNICATIONPOLICY_HH
#define VELK_SOCKET_COMMUNICATIONPOLICY_HH

#include "Socket/SocketPolicy.hh"

namespace velk {

/// No connection to listen for or accept.
class UnconnectedCommunicationPolicy : public CommunicationPolicyBase
{};

} // namespace velk

#endif
