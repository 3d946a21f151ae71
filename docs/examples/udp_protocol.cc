// A socket protocol of one's own: UDP over IPv4. Its policy gives its
// handles addresses, reading and writing; the protocol opens the socket,
// tells reads how much to expect and adds to the handle's state report.
// Two handles talk over the loopback interface, the receiver under the
// scheduler. Run by the tests; its output is compared with
// udp_protocol.expected.

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <type_traits>

#include "Scheduler/Scheduler.hh"
#include "Socket/AddressingPolicy.hh"
#include "Socket/BufferingPolicy.hh"
#include "Socket/CommunicationPolicy.hh"
#include "Socket/DVBDemuxHandles.hh"
#include "Socket/FramingPolicy.hh"
#include "Socket/ProtocolClientSocketHandle.hh"
#include "Socket/ReadWritePolicy.hh"
#include "Socket/SocketHandle.hh"
#include "Socket/SocketPolicy.hh"
#include "Socket/SocketProtocol.hh"
#include "Utils/Exception.hh"
#include "Utils/TypeInfo.hh"
#include "Utils/impl/membind.hh"

namespace example {

// [policy]
// What a UDP handle can do, one policy per axis: addresses of any family,
// one datagram per read, no connection to accept, readable, writeable,
// with socket buffer sizes.
typedef velk::SocketPolicy<velk::GenericAddressingPolicy,
                           velk::DatagramFramingPolicy,
                           velk::UnconnectedCommunicationPolicy,
                           velk::ReadablePolicy,
                           velk::WriteablePolicy,
                           velk::SocketBufferingPolicy>
    UDPSocketPolicy;
// [policy]

// [protocol]
class UDPv4Protocol : public velk::ConcreteSocketProtocol<UDPSocketPolicy>
{
public:
    // Called once by the handle's constructor: opens the socket and hands
    // the descriptor to the body, which owns it from then on.
    void init_client() const
    {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            throw velk::SystemException(errno);
        body().fd(fd);
    }

    // The size of the next datagram; a read prepares a buffer of this size
    // and so takes the datagram whole. 0 means that nothing is pending.
    unsigned available() const override
    {
        int n = 0;
        if (::ioctl(body().fd(), FIONREAD, &n) < 0)
            throw velk::SystemException(errno);
        return unsigned(n);
    }

    bool eof() const override { return false; }

    std::unique_ptr<velk::SocketProtocol> clone() const override
    {
        return std::unique_ptr<velk::SocketProtocol>(new UDPv4Protocol());
    }

    void state(velk::SocketStateMap & map, unsigned lod) const override
    {
        velk::SocketProtocol::state(map, lod);
        map["udp.pending"] = available();
    }

    // An operation of this protocol alone, reached through the handle's
    // protocol(); const, like every protocol operation.
    void allowBroadcast(bool on) const
    {
        int value = on;
        if (::setsockopt(body().fd(), SOL_SOCKET, SO_BROADCAST, &value, sizeof(value)) < 0)
            throw velk::SystemException(errno);
    }
};

typedef velk::ProtocolClientSocketHandle<UDPv4Protocol> UDPv4Handle;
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

static_assert(CanWrite<UDPv4Handle>::value, "UDP handles are writeable");
static_assert(!CanWrite<velk::DVBDemuxSectionHandle>::value, "DVB handles are not");
// [capabilities]

velk::GenericSockAddr loopback(unsigned short port)
{
    velk::GenericSockAddr addr;
    sockaddr_in & in = reinterpret_cast<sockaddr_in &>(*addr.sockaddr_p());
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

unsigned short portOf(velk::GenericSockAddr const & addr)
{
    return ntohs(reinterpret_cast<sockaddr_in const &>(*addr.sockaddr_p()).sin_port);
}

// [receiver]
class Receiver
{
public:
    Receiver()
    {
        socket_.bind(loopback(0));  // the kernel picks a free port
        velk::Scheduler::instance().add(socket_, velk::membind(&Receiver::onDatagram, this),
                                        velk::Scheduler::EV_READ);
    }

    velk::GenericSockAddr address() const { return socket_.local(); }

    // The report of the handle; "file.handle" (the descriptor number) and
    // "file.refcount" vary and are left out here.
    void report() const
    {
        velk::SocketStateMap state;
        socket_.state(state);
        for (char const * key : { "socket.protocol", "socket.server", "udp.pending" })
            std::cout << key << ": " << state[key] << "\n";
    }

private:
    void onDatagram(UDPv4Handle const & handle, velk::Scheduler::EventId)
    {
        // A copy of the handle shares the socket; reading is not const.
        UDPv4Handle socket(handle);
        std::pair<std::string, velk::GenericSockAddr> datagram = socket.readfrom();
        std::cout << "received \"" << datagram.first << "\" ("
                  << datagram.first.size() << " bytes)\n";
        if (datagram.first == "bye") {
            velk::Scheduler::instance().remove(handle);
            velk::Scheduler::instance().terminate();
        }
    }

    UDPv4Handle socket_;
};
// [receiver]

} // namespace example

int main()
{
    try {
// [main]
        example::Receiver receiver;
        example::UDPv4Handle sender;
        sender.protocol().allowBroadcast(false);
        for (std::string text : { "hello", "from velk", "bye" })
            sender.writeto(receiver.address(), text.data(), text.data() + text.size());
        receiver.report();
        velk::Scheduler::instance().process();
// [main]
        if (example::portOf(receiver.address()) == 0)
            return 1;
    }
    catch (std::exception & ex) {
        std::cerr << velk::prettyName(typeid(ex)) << ": " << ex.what() << "\n";
        return 1;
    }
    return 0;
}
