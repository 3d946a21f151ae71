// SPDX-License-Identifier: BSD-2-Clause
// Sockets of the framework, and a protocol of one's own on top of one: the
// library's UDP protocol with internet addresses that parse and print
// themselves, extended by an operation of its own. Two handles talk over
// the loopback interface, the receiver under the scheduler. Run by the
// tests; its output is compared with udp_protocol.expected.

#include <cerrno>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <type_traits>

#include "Scheduler/Scheduler.hh"
#include "Socket/DVBDemuxHandles.hh"
#include "Socket/INetAddressing.hh"
#include "Socket/ProtocolClientSocketHandle.hh"
#include "Socket/SocketProtocol.hh"
#include "Socket/UDPSocketHandle.hh"
#include "Utils/Exception.hh"
#include "Utils/TypeInfo.hh"
#include "Utils/impl/membind.hh"

namespace example {

// [protocol]
// The library's UDP protocol with one operation more. Deriving keeps its
// policy, its socket and its operations; clone() and state() follow the
// new type.
class BroadcastUDPProtocol : public velk::UDPSocketProtocol
{
public:
    std::unique_ptr<velk::SocketProtocol> clone() const override
    {
        return std::unique_ptr<velk::SocketProtocol>(new BroadcastUDPProtocol());
    }

    void state(velk::SocketStateMap & map, unsigned lod) const override
    {
        velk::UDPSocketProtocol::state(map, lod);
        map["udp.broadcast"] = broadcast();
    }

    // An operation of this protocol alone, reached through the handle's
    // protocol(); const, like every protocol operation: what it changes is
    // the descriptor, not the protocol object.
    void allowBroadcast(bool on) const
    {
        int value = on;
        if (::setsockopt(body().fd(), SOL_SOCKET, SO_BROADCAST, &value, sizeof(value)) < 0)
            throw velk::SystemException(errno);
    }

    bool broadcast() const
    {
        int value = 0;
        socklen_t len = sizeof(value);
        if (::getsockopt(body().fd(), SOL_SOCKET, SO_BROADCAST, &value, &len) < 0)
            throw velk::SystemException(errno);
        return value != 0;
    }
};

typedef velk::ProtocolClientSocketHandle<BroadcastUDPProtocol> BroadcastUDPHandle;
// [protocol]

// [capabilities]
// The policy decides at compile time which operations a handle has: a UDP
// handle can be written, a DVB device handle cannot; the call does not
// compile at all.
template <class Handle, class = void>
struct CanWrite : std::false_type {};
template <class Handle>
struct CanWrite<Handle, std::void_t<decltype(std::declval<Handle &>().write(
                            static_cast<char const *>(nullptr), static_cast<char const *>(nullptr)))>>
    : std::true_type {};

static_assert(CanWrite<velk::UDPSocketHandle>::value, "UDP handles are writeable");
static_assert(!CanWrite<velk::DVBDemuxSectionHandle>::value, "DVB handles are not");
// [capabilities]

// [receiver]
class Receiver
{
public:
    Receiver() : socket_(AF_INET)
    {
        // Port 0: the kernel picks a free one.
        socket_.bind(velk::INetSocketAddress::parse("127.0.0.1:0"));
        velk::Scheduler::instance().add(socket_, velk::membind(&Receiver::onDatagram, this),
                                        velk::Scheduler::EV_READ);
    }

    velk::INetSocketAddress address() const { return socket_.local(); }

    // The report of the handle; "file.handle" (the descriptor number) and
    // "file.refcount" vary and are left out here.
    void report() const
    {
        velk::SocketStateMap state;
        socket_.state(state);
        for (char const * key : { "socket.protocol", "socket.server", "udp.family", "udp.pending" })
            std::cout << key << ": " << state[key] << "\n";
    }

private:
    void onDatagram(velk::UDPSocketHandle const & handle, velk::Scheduler::EventId)
    {
        // receive() tells an empty datagram (a value of size 0) from nothing
        // at all (no value), which an empty read does not.
        char buffer[1500];
        while (std::optional<velk::UDPDatagram> d =
                   handle.protocol().receive(buffer, buffer + sizeof(buffer))) {
            std::string const text(buffer, d->size);
            std::cout << "received \"" << text << "\" (" << d->size << " bytes) from "
                      << d->from.address() << "\n";
            if (text == "bye") {
                velk::Scheduler::instance().remove(handle);
                velk::Scheduler::instance().terminate();
            }
        }
    }

    velk::UDPSocketHandle socket_;
};
// [receiver]

} // namespace example

int main()
{
    try {
// [main]
        example::Receiver receiver;
        example::BroadcastUDPHandle sender(AF_INET);
        sender.protocol().allowBroadcast(false);
        velk::SocketStateMap state;
        sender.state(state);
        std::cout << "sender: " << state["socket.protocol"]
                  << ", udp.broadcast: " << state["udp.broadcast"] << "\n";
        for (std::string text : { "hello", "", "from velk", "bye" })
            sender.writeto(receiver.address(), text.data(), text.data() + text.size());
        receiver.report();
        velk::Scheduler::instance().process();
// [main]
        if (receiver.address().port() == 0)
            return 1;
    }
    catch (std::exception & ex) {
        std::cerr << velk::prettyName(typeid(ex)) << ": " << ex.what() << "\n";
        return 1;
    }
    return 0;
}
