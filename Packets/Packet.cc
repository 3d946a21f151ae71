// SPDX-License-Identifier: BSD-2-Clause
#include "Packets/Packet.hh"

#include "Packets/PacketType.hh"

namespace velk {

// Out of line: it names the data packet type, whose header builds on this one.
Packet Packet::checkNext() const
{
    PacketInterpreterBase::optional_range r = ptr()->nextPacketRange();
    if (!r || r->empty())
        return Packet();
    if (factory_t f = ptr()->nextPacketType())
        return parseNextAs(f);
    // The range just asked for, rather than asking again.
    return Packet(ptr()->parseNextIn<DataPacketType>(*r));
}

} // namespace velk
