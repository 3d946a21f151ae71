// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_SOCKET_TESTNETWORK_TEST_HH
#define VELK_SOCKET_TESTNETWORK_TEST_HH

// A network of the test's own for multicast tests.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <string>
#include <gtest/gtest.h>

namespace velk::test {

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
