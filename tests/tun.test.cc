// SPDX-License-Identifier: BSD-2-Clause
// sectionsniffer --tun: the datagrams on a TUN interface, as the host's own
// tools see them, in a network namespace of the test's own (root only).

#include <fstream>
#include <string>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/Streams.hh"

using namespace velk::e2e;
using velk::dvbemu::test::readFile;

namespace {

/// `script` in a network namespace of its own, with the emulator, the
/// sniffer and the stream tool in its PATH.
Result inNetworkNamespace(std::string const & script)
{
    std::string const sniffer = SECTIONSNIFFER;
    std::string const emulator = DVBEMU;
    std::string const path = sniffer.substr(0, sniffer.rfind('/')) + ":"
        + emulator.substr(0, emulator.rfind('/')) + ":$PATH";
    return velk::dvbemu::test::run({"unshare", "--net", "sh", "-c",
                                    "PATH=" + path + "; set -u; " + script},
                                   std::chrono::seconds(90));
}

bool canMakeInterfaces(std::string & why)
{
    if (::geteuid() != 0)
        why = "TUN interfaces need root";
    else if (::access("/dev/net/tun", R_OK | W_OK) != 0)
        why = "no /dev/net/tun";
    else if (!haveProgram("tcpdump") || !haveProgram("ip") || !haveProgram("unshare"))
        why = "tcpdump, ip and unshare are needed (scripts/setup-deps installs them)";
    else if (inNetworkNamespace("true").status != 0)
        why = "no network namespace can be made";
    else
        return true;
    return false;
}

} // namespace

#define REQUIRE_INTERFACES()                          \
    do {                                              \
        VELK_REQUIRE_EMULATOR();                      \
        std::string why_;                             \
        if (!canMakeInterfaces(why_))                 \
            GTEST_SKIP() << why_;                     \
    } while (0)

TEST(SectionSnifferTun, TheInterfaceGetsEveryDatagramOfThePcapFileInOrder)
{
    REQUIRE_INTERFACES();
    TempDir dir;
    // Whole datagrams from one section and from three; with LLC/SNAP off,
    // as the stream tool writes them.
    Stream const s = makeStream(dir, {"-n", "12", "--sizes", "1,100,1472,4000", "--split",
                                      "1", "--noise"});
    Stream const split = makeStream(dir, {"-n", "6", "--sizes", "2000,300", "--split", "3"});
    for (Stream const * stream : {&s, &split}) {
        // An interface that is there already, as `ip tuntap add` leaves it;
        // tcpdump takes what the host receives on it, and ends after the
        // count of datagrams that the pcap file of the same run holds.
        std::string const script =
            // Nothing of the run before: tcpdump's "listening" must be this one's.
            "rm -f " + dir / "tcpdump.err" + " " + dir / "tun.pcap" + "; "
            "ip tuntap add dev velk0 mode tun && ip link set velk0 up || exit 90; "
            "sysctl -qw net.ipv6.conf.velk0.disable_ipv6=1 2>/dev/null; "
            "dvbemu --quiet " + stream->ts + " -- sectionsniffer -w " + dir / "mpe.pcap"
            + " -q || exit 91; "
            "n=$(tcpdump -nn -r " + dir / "mpe.pcap" + " 2>/dev/null | wc -l); "
            "tcpdump -i velk0 -Q in -nn -U --immediate-mode -c $n -w " + dir / "tun.pcap" + " 2>" + dir / "tcpdump.err" + " & t=$!; "
            "i=0; until grep -q listening " + dir / "tcpdump.err" + "; do "
            "  i=$((i+1)); [ $i -lt 400 ] && kill -0 $t || exit 92; sleep 0.05; done; "
            "dvbemu --quiet " + stream->ts + " -- sectionsniffer -q -s --tun velk0 || exit 93; "
            // tcpdump ends by its count; one that does not has missed datagrams.
            "i=0; while kill -0 $t 2>/dev/null; do "
            "  i=$((i+1)); [ $i -lt 200 ] || { kill -INT $t; wait $t; echo \"$n in the file\"; "
            "  ip -s link show velk0; exit 94; }; sleep 0.05; done; "
            "wait $t";
        Result r = inNetworkNamespace(script);
        ASSERT_EQ(r.status, 0) << r.out << r.err << readFile(dir / "tcpdump.err");
        Result fromFile = velk::dvbemu::test::run({"tcpdump", "-nn", "-x", "-t", "-r", dir / "mpe.pcap"});
        Result fromTun = velk::dvbemu::test::run({"tcpdump", "-nn", "-x", "-t", "-r", dir / "tun.pcap"});
        EXPECT_NE(fromFile.out, "");
        EXPECT_TRUE(fromFile.out == fromTun.out) << "file:\n" << fromFile.out.substr(0, 2000)
                                                 << "\ninterface:\n" << fromTun.out.substr(0, 2000);
    }
}

TEST(SectionSnifferTun, AMissingInterfaceIsCreatedUpAndGoesWithTheProgram)
{
    REQUIRE_INTERFACES();
    // No stream: the program waits until it is stopped.
    Result r = inNetworkNamespace(
        "dvbemu --quiet -- sh -c '"
        "sectionsniffer --tun velk1 & p=$!; i=0; "
        "until ip link show velk1 >/dev/null 2>&1; do "
        "  i=$((i+1)); [ $i -lt 400 ] || exit 95; sleep 0.05; done; "
        "ip -d -o link show velk1 | grep -o \"<[^>]*>\\|tun type tun pi off\\|persist off\"; "
        "kill $p; wait $p; echo status $?; ip link show velk1 >/dev/null 2>&1 || echo gone'");
    EXPECT_EQ(r.status, 0) << r.err;
    // A TUN interface without packet information, up, and not persistent.
    EXPECT_EQ(r.out, "<POINTOPOINT,MULTICAST,NOARP,UP,LOWER_UP>\ntun type tun pi off\npersist off\n"
                     "status 0\ngone\n");
    EXPECT_EQ(r.err, "");

    // The kernel refuses the name: one line naming it.
    r = inNetworkNamespace("dvbemu --quiet -- sectionsniffer --tun a/b");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "sectionsniffer: a/b: Invalid argument\n");
}
