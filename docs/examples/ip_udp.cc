// SPDX-License-Identifier: BSD-2-Clause
// A datagram built from nothing with the IPv4 and UDP packet types of
// ip_udp.hh, finalized, and parsed back from its bytes. Run by the tests;
// its output is compared with ip_udp.expected.

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>

#include "ip_udp.hh"

using example::IPv4Packet;
using example::UDPPacket;

int main()
{
// [build]
    // A datagram from nothing: each layer is created after the one that
    // contains it, and the layers before it grow with it.
    IPv4Packet ip = IPv4Packet::create();
    UDPPacket udp = UDPPacket::createAfter(ip);
    char const text[] = "hello, DVB";
    velk::DataPacket payload = velk::DataPacket::createAfter(udp, std::strlen(text));
    std::copy(text, text + std::strlen(text), payload.data().begin());

    ip->source() = 0xC0A80101;       // 192.168.1.1
    ip->destination() = 0xEF010203;  // 239.1.2.3, a multicast group
    ip->df() = true;
    udp->source() = 5000;
    udp->destination() = 5000;
    ip.finalize();
// [build]

// [parse]
    // Received bytes become a packet of one layer; the layers after it are
    // parsed when asked for, as the types name them.
    std::string const wire(ip.data().begin(), ip.data().end());
    IPv4Packet rx = IPv4Packet::create(wire);
    rx.dump(std::cout);
    for (velk::Packet layer = rx; layer; layer = layer.next())
        std::cout << layer.typeId().name() << ": " << layer.size() << " bytes\n";
    velk::PacketData & data = rx.last().data();
    std::cout << "payload: " << std::string(data.begin(), data.end()) << "\n";
// [parse]

    // A fault the build of the example must not hide: the received copy
    // parses to the layers it was built from.
    if (rx.next().typeId() != velk::typeIdValue<UDPPacket>()
        || rx.next().next().size() != std::strlen(text))
        return 1;
    return 0;
}
