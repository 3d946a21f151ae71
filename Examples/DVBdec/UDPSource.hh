// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_EXAMPLES_DVBDEC_UDPSOURCE_HH
#define VELK_EXAMPLES_DVBDEC_UDPSOURCE_HH

// A transport stream received over UDP, plain or in RTP (TSDatagrams.hh),
// named as the programs take it:
//
//     udp://[SOURCE@]ADDRESS:PORT[?iface=NAME]
//
// ADDRESS is a multicast group to join (239.1.1.1, [ff15::1]) or a local
// address to receive unicast on (0.0.0.0 for all of them; an empty one,
// "udp://:1234", is 0.0.0.0 too). SOURCE@ joins the group source-specific:
// only what SOURCE sends. iface names the interface of the group; without
// it the kernel chooses by its routes to the group.
//
// The socket is registered with the scheduler; each wake-up takes what is
// pending and hands the TS packets to the sink. Datagrams that wait for a
// missing one wait 100 ms at most: a quiet stream must not keep them.

#include <algorithm>
#include <climits>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "Examples/DVBdec/TSDatagrams.hh"
#include "Scheduler/Scheduler.hh"
#include "Socket/INetAddressing.hh"
#include "Socket/UDPSocketHandle.hh"
#include "Utils/impl/membind.hh"

namespace dvbdec {

/// What a udp:// name says.
struct UDPLocation
{
    velk::INetSocketAddress address;            // the group or local address, and the port
    std::optional<velk::INetAddress> source;    // source-specific multicast
    std::string interface;                      // empty: the routes' choice

    /// std::invalid_argument (velk::AddressSyntaxException for an address)
    /// with a message that says what is wrong.
    static UDPLocation parse(std::string const & name);
    static bool isUDP(std::string const & name) { return name.compare(0, 6, "udp://") == 0; }
};

class UDPSource
{
public:
    /// Opens, binds and joins; `bufferSize` 0 keeps the system's receive
    /// buffer, and a smaller one than asked is reported. Failures throw
    /// (velk::SystemException: "No such device" for an unknown interface).
    UDPSource(UDPLocation const & where, unsigned bufferSize, TSDatagrams::PacketSink sink,
              TSDatagrams::LossReport report);
    ~UDPSource();
    // The scheduler calls back into this object.
    UDPSource(UDPSource const &) = delete;
    UDPSource & operator=(UDPSource const &) = delete;

    /// The receive buffer the kernel granted, as it reports it.
    unsigned bufferSize() const { return socket_.rcvbuf(); }
    velk::INetSocketAddress local() const { return socket_.local(); }
    TSDatagrams const & datagrams() const { return datagrams_; }
    /// The end of the run: datagrams that wait for a missing one go on.
    void flush() { datagrams_.flush(); }

private:
    void onReadable(velk::UDPSocketHandle const & handle, velk::Scheduler::EventId);

    velk::UDPSocketHandle socket_;
    TSDatagrams datagrams_;
    // Timers cannot be cancelled: one that fires after this source is gone
    // finds its token expired.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(false);
};

inline UDPLocation UDPLocation::parse(std::string const & name)
{
    if (!isUDP(name))
        throw std::invalid_argument("not a udp:// name");
    std::string rest = name.substr(6);
    UDPLocation l;
    std::string::size_type const query = rest.find('?');
    if (query != std::string::npos) {
        std::string const option = rest.substr(query + 1);
        rest.erase(query);
        if (option.compare(0, 6, "iface=") != 0 || option.size() == 6)
            throw std::invalid_argument("unknown option \"" + option
                                        + "\" (the one known is ?iface=NAME)");
        l.interface = option.substr(6);
    }
    std::string::size_type const at = rest.find('@');
    if (at != std::string::npos) {
        std::string source = rest.substr(0, at);
        if (source.size() > 2 && source.front() == '[' && source.back() == ']')
            source = source.substr(1, source.size() - 2);
        l.source = velk::INetAddress::parse(source);
        rest.erase(0, at + 1);
    }
    if (!rest.empty() && rest[0] == ':')
        rest.insert(0, "0.0.0.0");
    l.address = velk::INetSocketAddress::parse(rest);
    bool const group = l.address.address().isMulticast();
    if (l.source && !group)
        throw std::invalid_argument("SOURCE@ needs a multicast group");
    if (l.source && l.source->family() != l.address.family())
        throw std::invalid_argument("the source and the group are of two families");
    if (!l.interface.empty() && !group)
        throw std::invalid_argument("?iface= needs a multicast group");
    return l;
}

inline UDPSource::UDPSource(UDPLocation const & where, unsigned bufferSize,
                            TSDatagrams::PacketSink sink, TSDatagrams::LossReport report)
    : socket_(where.address.family()), datagrams_(std::move(sink), report)
{
    velk::UDPSocketProtocol const & udp = socket_.protocol();
    velk::INetAddress const & address = where.address.address();
    if (bufferSize) {
        // The kernel reports twice what it took, INT_MAX / 2 at most. Less
        // than asked means that a network burst may be lost: say so once.
        unsigned const granted = udp.receiveBufferSize(bufferSize) / 2;
        if (granted < std::min(bufferSize, unsigned(INT_MAX / 2)))
            report("a receive buffer of " + std::to_string(granted) + " bytes, not "
                   + std::to_string(bufferSize) + " (net.core.rmem_max)");
    }
    if (address.isMulticast()) {
        // Bound to the group, the socket takes nothing sent to another
        // group on the same port; others may listen to the group as well.
        udp.reuseAddress(true);
        socket_.bind(where.address);
        unsigned const interface =
            where.interface.empty() ? 0 : velk::interfaceIndex(where.interface);
        if (where.source)
            udp.joinSourceGroup(address, *where.source, interface);
        else
            udp.joinGroup(address, interface);
    }
    else
        socket_.bind(where.address);
    velk::Scheduler::instance().add(socket_, velk::membind(&UDPSource::onReadable, this),
                                    velk::Scheduler::EV_READ);
}

inline UDPSource::~UDPSource()
{
    velk::Scheduler::instance().remove(socket_);
}

inline void UDPSource::onReadable(velk::UDPSocketHandle const & handle, velk::Scheduler::EventId)
{
    // Room for the largest UDP payload: no datagram is cut. A bounded
    // number per wake-up leaves the loop to the others too.
    static unsigned char buffer[65536];
    char * const begin = reinterpret_cast<char *>(buffer);
    for (unsigned n = 0; n < 64; ++n) {
        std::optional<velk::UDPDatagram> d = handle.protocol().receive(begin, begin + sizeof(buffer));
        if (!d)
            break;
        datagrams_.datagram(buffer, d->size);
    }
    bool & armed = *alive_;
    if (datagrams_.waiting() && !armed) {
        armed = true;
        std::weak_ptr<bool> token = alive_;
        velk::Scheduler::instance().timeout(100, [this, token] {
            if (std::shared_ptr<bool> alive = token.lock()) {
                *alive = false;
                datagrams_.flush();
            }
        });
    }
}

} // namespace dvbdec

#endif
