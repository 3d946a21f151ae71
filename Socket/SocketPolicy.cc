// SPDX-License-Identifier: BSD-2-Clause
#include "Socket/SocketPolicy.hh"

namespace velk {

// Out of line so that each axis base has one home for its vtable.
AddressingPolicyBase::~AddressingPolicyBase() = default;
FramingPolicyBase::~FramingPolicyBase() = default;
CommunicationPolicyBase::~CommunicationPolicyBase() = default;
ReadPolicyBase::~ReadPolicyBase() = default;
WritePolicyBase::~WritePolicyBase() = default;
BufferingPolicyBase::~BufferingPolicyBase() = default;
SocketPolicyBase::~SocketPolicyBase() = default;

} // namespace velk
