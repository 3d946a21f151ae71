// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_SOCKET_TESTNETWORK_TEST_HH
#define VELK_SOCKET_TESTNETWORK_TEST_HH

// A network of the test's own for multicast tests.

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <gtest/gtest.h>

namespace velk::test {

namespace detail {

// Whether an IPv6 datagram to a group can leave by `name` now: a connect
// does the route lookup that a send would.
inline bool multicastLeavesBy(char const * name)
{
    int const fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int const index = static_cast<int>(::if_nametoindex(name));
    sockaddr_in6 to {};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(9);
    to.sin6_addr.s6_addr[0] = 0xff;
    to.sin6_addr.s6_addr[1] = 0x15;
    to.sin6_addr.s6_addr[15] = 0x01;
    bool const ok = index != 0
        && ::setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof(index)) == 0
        && ::connect(fd, reinterpret_cast<sockaddr const *>(&to), sizeof(to)) == 0;
    ::close(fd);
    return ok;
}

} // namespace detail

// Puts this test's process into a network namespace of its own, so that the
// interfaces, routes and groups of the host stay untouched: lo up with a
// route of the IPv4 groups to it, and a veth pair v0 -> v1 for IPv6, whose
// multicast Linux does not carry over lo. Each test runs as a process of
// its own under ctest.
inline bool enterTestNetwork(std::string & why)
{
    static bool entered = false;
    if (entered)
        return true;
    if (::unshare(CLONE_NEWNET) != 0) {
        why = "no network namespace of its own (" + std::string(std::strerror(errno))
            + "): needs root";
        return false;
    }
    char const * setup =
        "ip link set lo up && ip route add 239.0.0.0/8 dev lo"
        " && ip addr add 192.0.2.1/32 dev lo && ip addr add 192.0.2.2/32 dev lo"
        " && ip link add v0 type veth peer name v1"
        " && ip addr add fd00::1/64 dev v0 nodad && ip addr add fd00::2/64 dev v0 nodad"
        " && ip addr add fd00::3/64 dev v1 nodad"
        " && ip link set v0 up && ip link set v1 up 2>&1";
    if (std::system(setup) != 0) {
        why = "the test network could not be set up with ip(8)";
        return false;
    }
    // The kernel brings a veth pair's carrier up after `ip link set` has
    // returned, and only then gives it the multicast route: until that a
    // send by v0 fails with ENETUNREACH.
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(detail::multicastLeavesBy("v0") && detail::multicastLeavesBy("v1"))) {
        if (std::chrono::steady_clock::now() > until) {
            ADD_FAILURE() << "the test network's veth pair did not come up in 10 s";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    entered = true;
    return true;
}

#define ENTER_TEST_NETWORK()                                                                  \
    do {                                                                                      \
        std::string why;                                                                      \
        if (!velk::test::enterTestNetwork(why))                                                           \
            GTEST_SKIP() << why;                                                              \
    } while (0)

} // namespace velk::test

#endif
