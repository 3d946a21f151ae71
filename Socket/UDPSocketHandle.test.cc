// SPDX-License-Identifier: BSD-2-Clause
#include "Socket/UDPSocketHandle.hh"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>
#include <gtest/gtest.h>

#include "Socket/TestNetwork.test.hh"
#include "Utils/Exception.hh"

using namespace velk;

namespace {

void send(UDPSocketHandle & socket, INetSocketAddress const & to, std::string const & text)
{
    ASSERT_EQ(socket.writeto(to, text.data(), text.data() + text.size()),
              text.data() + text.size());
}

// Waits for a datagram, 10 seconds at most: on loopback it is there at once.
bool waitReadable(UDPSocketHandle const & socket)
{
    pollfd p = { socket.fd(), POLLIN, 0 };
    return ::poll(&p, 1, 10000) == 1;
}

// What arrives, in order, up to and including `last`, the datagram sent
// after the others: delivery may be deferred to the receiving side's soft
// interrupt, so one datagram being there says nothing of the next.
std::vector<std::string> drain(UDPSocketHandle & socket, std::string const & last)
{
    std::vector<std::string> got;
    char buffer[2048];
    while (got.empty() || got.back() != last) {
        if (std::optional<UDPDatagram> d = socket.protocol().receive(buffer, buffer + sizeof(buffer)))
            got.emplace_back(buffer, d->size);
        else if (!waitReadable(socket))
            break;
    }
    return got;
}

TEST(UDPSocketHandle, UnicastOverLoopbackInBothFamilies)
{
    for (char const * local : { "127.0.0.1:0", "[::1]:0" }) {
        SCOPED_TRACE(local);
        INetSocketAddress const any = INetSocketAddress::parse(local);
        UDPSocketHandle receiver(any.family());
        receiver.bind(any);
        INetSocketAddress const at = receiver.local();
        EXPECT_EQ(at.address(), any.address());
        EXPECT_NE(at.port(), 0);
        EXPECT_EQ(receiver.protocol().family(), any.family());

        UDPSocketHandle sender(any.family());
        sender.bind(any);
        send(sender, at, "hello");
        ASSERT_TRUE(waitReadable(receiver));
        std::pair<std::string, INetSocketAddress> got = receiver.readfrom();
        EXPECT_EQ(got.first, "hello");
        EXPECT_EQ(got.second, sender.local());

        // Connected, the sender writes without an address.
        sender.connect(at);
        EXPECT_EQ(sender.peer(), at);
        std::string const text = "connected";
        sender.write(text.data(), text.data() + text.size());
        EXPECT_EQ(drain(receiver, "connected"), std::vector<std::string>{ "connected" });

        SocketStateMap state;
        receiver.state(state, 0);
        EXPECT_EQ(state["udp.family"], any.family() == AF_INET ? "IPv4" : "IPv6");
    }
    EXPECT_THROW(UDPSocketHandle(AF_UNIX), SystemException);
}

// A read takes nothing, or an empty datagram, into the same empty string;
// only the address tells, and receive() says it plainly.
TEST(UDPSocketHandle, NothingPendingIsNotAnEmptyDatagram)
{
    UDPSocketHandle receiver(AF_INET);
    receiver.bind(INetSocketAddress::parse("127.0.0.1:0"));
    UDPSocketHandle sender(AF_INET);
    sender.bind(INetSocketAddress::parse("127.0.0.1:0"));
    char buffer[16];

    std::pair<std::string, INetSocketAddress> none = receiver.readfrom();
    EXPECT_EQ(none.first, "");
    EXPECT_FALSE(none.second.isSet());
    EXPECT_FALSE(receiver.protocol().receive(buffer, buffer + sizeof(buffer)));

    send(sender, receiver.local(), "");
    ASSERT_TRUE(waitReadable(receiver));
    std::pair<std::string, INetSocketAddress> empty = receiver.readfrom();
    EXPECT_EQ(empty.first, "");
    EXPECT_EQ(empty.second, sender.local());

    send(sender, receiver.local(), "");
    ASSERT_TRUE(waitReadable(receiver));
    std::optional<UDPDatagram> d = receiver.protocol().receive(buffer, buffer + sizeof(buffer));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->size, 0u);
    EXPECT_FALSE(d->truncated);
    EXPECT_EQ(d->from, sender.local());
    EXPECT_FALSE(receiver.protocol().receive(buffer, buffer + sizeof(buffer)));

    // A datagram longer than the buffer is cut, and says so.
    send(sender, receiver.local(), "0123456789abcdefXYZ");
    ASSERT_TRUE(waitReadable(receiver));
    d = receiver.protocol().receive(buffer, buffer + sizeof(buffer));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->size, sizeof(buffer));
    EXPECT_TRUE(d->truncated);
    EXPECT_EQ(std::string(buffer, d->size), "0123456789abcdef");
}

TEST(UDPSocketHandle, ReceiveBufferSizeReportsWhatTheKernelGranted)
{
    UDPSocketHandle socket(AF_INET6);
    // Linux grants twice what it takes.
    unsigned const small = socket.protocol().receiveBufferSize(65536);
    EXPECT_EQ(small, 2 * 65536u);
    EXPECT_EQ(socket.rcvbuf(), small);

    unsigned max = 0;
    std::ifstream("/proc/sys/net/core/rmem_max") >> max;
    ASSERT_GT(max, 0u);
    unsigned const big = socket.protocol().receiveBufferSize(2 * max);
    EXPECT_EQ(socket.rcvbuf(), big);
    if (::geteuid() == 0)
        EXPECT_EQ(big, 4 * max);  // privileged: beyond the system's limit
    else
        EXPECT_EQ(big, 2 * max);
}

TEST(UDPSocketHandle, JoinsAndLeavesIPv4GroupsOnLoopback)
{
    ENTER_TEST_NETWORK();
    INetAddress const group = INetAddress::parse("239.1.1.1");
    UDPSocketHandle receiver(AF_INET);
    receiver.protocol().reuseAddress(true);
    receiver.bind(INetSocketAddress(INetAddress::any(AF_INET), 0));
    std::uint16_t const port = receiver.local().port();
    INetSocketAddress const to(group, port);
    // The marker comes by unicast after what was sent to the group: once
    // it is there, anything the group would have brought is there too.
    INetSocketAddress const marker =
        INetSocketAddress::parse("127.0.0.1:" + std::to_string(port));

    UDPSocketHandle sender(AF_INET);
    sender.bind(INetSocketAddress::parse("192.0.2.1:0"));
    UDPSocketHandle other(AF_INET);
    other.bind(INetSocketAddress::parse("192.0.2.2:0"));

    // Another socket of the host joins the group on this port: that is no
    // join of the receiver's.
    UDPSocketHandle bystander(AF_INET);
    bystander.protocol().reuseAddress(true);
    bystander.bind(to);
    bystander.protocol().joinGroup(group, "lo");
    send(sender, to, "before");
    send(sender, marker, "marker");
    EXPECT_EQ(drain(receiver, "marker"), std::vector<std::string>{ "marker" });
    EXPECT_EQ(drain(bystander, "before"), std::vector<std::string>{ "before" });

    // Interface by name; the route would choose lo too, by index 0.
    receiver.protocol().joinGroup(group, "lo");
    send(sender, to, "joined");
    send(other, to, "other");
    send(sender, marker, "marker");
    EXPECT_EQ(drain(receiver, "marker"), (std::vector<std::string>{ "joined", "other", "marker" }));

    receiver.protocol().leaveGroup(group, "lo");
    send(sender, to, "left");
    send(sender, marker, "marker");
    EXPECT_EQ(drain(receiver, "marker"), std::vector<std::string>{ "marker" });

    // Source-specific: 192.0.2.1 only.
    receiver.protocol().joinSourceGroup(group, INetAddress::parse("192.0.2.1"), interfaceIndex("lo"));
    send(sender, to, "source");
    send(other, to, "not this source");
    send(sender, marker, "marker");
    EXPECT_EQ(drain(receiver, "marker"), (std::vector<std::string>{ "source", "marker" }));
    receiver.protocol().leaveSourceGroup(group, INetAddress::parse("192.0.2.1"), "lo");
    send(sender, to, "left");
    send(sender, marker, "marker");
    EXPECT_EQ(drain(receiver, "marker"), std::vector<std::string>{ "marker" });

    // With the routes' choice of interface.
    receiver.protocol().joinGroup(group);
    send(sender, to, "routed");
    EXPECT_EQ(drain(receiver, "routed"), std::vector<std::string>{ "routed" });

    try {
        receiver.protocol().joinGroup(INetAddress::parse("239.1.1.2"), "nosuch0");
        ADD_FAILURE() << "joined on a missing interface";
    }
    catch (SystemException const & e) {
        EXPECT_EQ(e.err, ENODEV);
        EXPECT_STREQ(e.what(), "(19) No such device");
    }
    EXPECT_THROW(receiver.protocol().joinGroup(INetAddress::parse("ff15::1")), SystemException);
}

TEST(UDPSocketHandle, JoinsAndLeavesIPv6Groups)
{
    ENTER_TEST_NETWORK();
    INetAddress const group = INetAddress::parse("ff15::1");
    UDPSocketHandle receiver(AF_INET6);
    receiver.bind(INetSocketAddress(group, 0));
    INetSocketAddress const to(group, receiver.local().port());

    UDPSocketHandle sender(AF_INET6);
    sender.bind(INetSocketAddress::parse("[fd00::1]:0"));
    sender.protocol().multicastInterface(interfaceIndex("v0"));
    sender.protocol().multicastHops(1);
    UDPSocketHandle other(AF_INET6);
    other.bind(INetSocketAddress::parse("[fd00::2]:0"));
    other.protocol().multicastInterface(interfaceIndex("v0"));

    // The veth pair delivers what v0 sends to v1 with no delay, in order:
    // what `other` sends last shows that the earlier ones are through.
    receiver.protocol().joinGroup(group, "v1");
    send(sender, to, "joined");
    send(other, to, "other");
    EXPECT_EQ(drain(receiver, "other"), (std::vector<std::string>{ "joined", "other" }));

    receiver.protocol().leaveGroup(group, interfaceIndex("v1"));
    receiver.protocol().joinSourceGroup(group, INetAddress::parse("fd00::2"), "v1");
    send(sender, to, "not this source");
    send(other, to, "source");
    EXPECT_EQ(drain(receiver, "source"), std::vector<std::string>{ "source" });
    receiver.protocol().leaveSourceGroup(group, INetAddress::parse("fd00::2"), interfaceIndex("v1"));
}

} // namespace
