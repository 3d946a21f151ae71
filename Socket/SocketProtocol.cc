// SPDX-License-Identifier: BSD-2-Clause
#include "Socket/SocketProtocol.hh"

namespace velk {

SocketProtocol::~SocketProtocol() = default;

void SocketProtocol::state(SocketStateMap &, unsigned) const
{}

} // namespace velk
