#ifndef VELK_PACKETS_IMPL_PACKETCORE_HH
#define VELK_PACKETS_IMPL_PACKETCORE_HH

// The classes of the packet core (storage, data view, interpreters, handles,
// packet types, parser base) refer to each other in their inline and template
// parts, so no order of whole headers compiles. Every core header therefore
// includes this file instead of defining its classes directly; this file
// defines all classes first, in dependency order, and then all inline and
// template parts. A class section may rely on the classes of the headers
// listed before it being complete.

#define VELK_PACKETS_CORE_DECLS
#include "Packets/PacketData.hh"
#include "Packets/PacketParser.hh"
#include "Packets/PacketImpl.hh"
#include "Packets/PacketInterpreter.hh"
#include "Packets/PacketType.hh"
#include "Packets/Packet.hh"
#undef VELK_PACKETS_CORE_DECLS

#include "Packets/PacketData.cci"
#include "Packets/PacketParser.cci"
#include "Packets/PacketParser.cti"
#include "Packets/PacketImpl.cci"
#include "Packets/PacketImpl.cti"
#include "Packets/PacketInterpreter.cci"
#include "Packets/PacketInterpreter.cti"
#include "Packets/PacketInterpreter.ct"
#include "Packets/PacketType.cti"
#include "Packets/Packet.cci"
#include "Packets/Packet.cti"

#endif
