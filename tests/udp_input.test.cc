// SPDX-License-Identifier: BSD-2-Clause
// The sniffers on a transport stream over UDP: a sender of the test's own
// on the test network (Socket/TestNetwork.test.hh), plain and RTP, IPv4 and
// IPv6, with datagrams dropped and reordered on purpose. What a sniffer
// prints is what the stream tool works out for the stream.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <gtest/gtest.h>

#include "Examples/DVBdec/UDPSource.hh"
#include "Socket/TestNetwork.test.hh"
#include "Socket/UDPSocketHandle.hh"
#include "tests/Streams.hh"

using namespace velk::e2e;

namespace {

unsigned pidOf(std::string const & ts, std::size_t packet)
{
    auto const * p = reinterpret_cast<unsigned char const *>(ts.data() + 188 * packet);
    return (p[1] & 0x1Fu) << 8 | p[2];
}

/// How the stream goes on the wire.
struct Sending
{
    bool rtp = false;
    unsigned perDatagram = 7;
    std::set<std::size_t> drop;                          // datagram numbers, from 0
    std::vector<std::pair<std::size_t, std::size_t>> swaps;
};

std::vector<std::string> datagrams(std::string const & ts, Sending const & how)
{
    std::vector<std::string> all;
    std::size_t const packets = ts.size() / 188;
    for (std::size_t i = 0, seq = 100; i < packets; i += how.perDatagram, ++seq) {
        std::string d;
        if (how.rtp) {
            unsigned char const head[12] = { 0x80, 33, std::uint8_t(seq >> 8), std::uint8_t(seq),
                                             0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78 };
            d.assign(reinterpret_cast<char const *>(head), sizeof(head));
        }
        d += ts.substr(188 * i, 188 * how.perDatagram);
        all.push_back(d);
    }
    for (auto const & s : how.swaps)
        std::swap(all.at(s.first), all.at(s.second));
    std::vector<std::string> sent;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (!how.drop.count(i))
            sent.push_back(all[i]);
    return sent;
}

/// The first datagram, of one packet each, that carries none of `pid`.
std::size_t firstWithout(std::string const & ts, unsigned pid, std::size_t from)
{
    for (std::size_t i = from; i < ts.size() / 188; ++i)
        if (pidOf(ts, i) != pid)
            return i;
    throw std::runtime_error("no packet of another PID");
}

/// Whether a table of /proc/net lists `what`.
bool listed(char const * table, std::string const & what)
{
    std::ifstream in(table);
    std::stringstream text;
    text << in.rdbuf();
    return text.str().find(what) != std::string::npos;
}

/// The group as /proc/net/igmp or igmp6 show it once joined, or the port
/// as /proc/net/udp shows it once bound.
std::pair<char const *, std::string> readiness(velk::INetSocketAddress const & a)
{
    char port[8];
    std::snprintf(port, sizeof(port), ":%04X", a.port());
    if (!a.address().isMulticast())
        return { a.family() == AF_INET ? "/proc/net/udp" : "/proc/net/udp6", port };
    if (a.family() == AF_INET) {
        in_addr const g = a.address().v4();
        char hex[9];
        std::snprintf(hex, sizeof(hex), "%08X", g.s_addr);
        return { "/proc/net/igmp", hex };
    }
    in6_addr const g = a.address().v6();
    std::string hex;
    for (unsigned char b : g.s6_addr) {
        char h[3];
        std::snprintf(h, sizeof(h), "%02x", b);
        hex += h;
    }
    return { "/proc/net/igmp6", hex };
}

/// Runs `argv`; once it has joined (or bound), sends `sent` from `from` to
/// `to`, leaving by `interface` when given.
Result receiving(std::vector<std::string> const & argv, std::vector<std::string> const & sent,
                 char const * from, velk::INetSocketAddress const & to,
                 char const * interface = nullptr)
{
    return velk::dvbemu::test::run(argv, std::chrono::seconds(60), {}, [&](int) {
        std::pair<char const *, std::string> const ready = readiness(to);
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!listed(ready.first, ready.second) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        velk::UDPSocketHandle sender(to.family());
        sender.bind(velk::INetSocketAddress::parse(from));
        if (interface)
            sender.protocol().multicastInterface(velk::interfaceIndex(interface));
        for (std::string const & d : sent)
            sender.writeto(to, d.data(), d.data() + d.size());
    });
}

std::size_t sectionCount(Stream const & s)
{
    return splitDumps(s.sections).size();
}

std::string const group = "udp://239.1.1.1:5004";

TEST(UDPInput, SectionsOverMulticastPlainAndRTPInBothFamilies)
{
    ENTER_TEST_NETWORK();
    TempDir dir;
    Stream s = makeStream(dir, { "--pack", "--noise", "-n", "12", "--sizes", "40,1400,300" });
    std::string const ts = velk::dvbemu::test::readFile(s.ts);
    std::string const n = std::to_string(sectionCount(s));
    struct Case
    {
        char const * name;
        bool rtp;
        unsigned perDatagram;
        char const * from;
        char const * interface;
    } const cases[] = {
        { "udp://239.1.1.1:5004", false, 7, "192.0.2.1:0", nullptr },
        { "udp://239.1.1.1:5004", true, 7, "192.0.2.1:0", nullptr },
        { "udp://192.0.2.1@239.1.1.3:5004?iface=lo", true, 3, "192.0.2.1:0", nullptr },
        { "udp://127.0.0.1:5006", false, 1, "127.0.0.1:0", nullptr },
        { "udp://[ff15::1]:5004?iface=v1", true, 7, "[fd00::1]:0", "v0" },
        { "udp://[fd00::1]@[ff35::1]:5004?iface=v1", false, 5, "[fd00::1]:0", "v0" },
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.rtp ? " RTP" : " plain"));
        Sending how;
        how.rtp = c.rtp;
        how.perDatagram = c.perDatagram;
        Result r = receiving({ SECTIONSNIFFER, "-r", c.name, "-n", n }, datagrams(ts, how), c.from,
                             dvbdec::UDPLocation::parse(c.name).address, c.interface);
        EXPECT_EQ(r.status, 0) << r.err;
        // The dumps are long: their sizes say enough when they differ.
        EXPECT_TRUE(r.out == s.sections) << r.out.size() << " bytes, not " << s.sections.size();
        EXPECT_EQ(r.err, s.errors);
    }
}

// Datagrams dropped and reordered on the way, one packet each: the dropped
// one carries none of the sections, so every section still arrives, and
// what was lost is said on standard error; the run goes on.
TEST(UDPInput, LostAndReorderedDatagramsAreReportedAndTheRunGoesOn)
{
    ENTER_TEST_NETWORK();
    TempDir dir;
    Stream s = makeStream(dir, { "-n", "8", "--sizes", "300,1000" });
    std::string const ts = velk::dvbemu::test::readFile(s.ts);
    std::string const n = std::to_string(sectionCount(s));
    std::size_t const dropped = firstWithout(ts, 500, 3);
    std::size_t const swapped = firstWithout(ts, 500, dropped + 3);

    Sending how;
    how.rtp = true;
    how.perDatagram = 1;
    how.drop = { dropped };
    how.swaps = { { swapped, swapped + 1 } };
    Result r = receiving({ SECTIONSNIFFER, "-r", group, "-n", n, "--stats" }, datagrams(ts, how),
                         "192.0.2.1:0", dvbdec::UDPLocation::parse(group).address);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == s.sections) << r.out.size() << " bytes, not " << s.sections.size();
    // The loss, then the --stats line with the input's figures.
    std::istringstream lines(r.err);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "sectionsniffer: " + group + ": 1 RTP datagram lost ("
                        + std::to_string(100 + dropped) + ")");
    std::getline(lines, line);
    EXPECT_EQ(line.find("sectionsniffer: " + n + " sections, "), 0u) << line;
    std::string const figures = ", " + std::to_string(ts.size() / 188 - 1)
        + " datagrams, 1 lost, 1 reordered, 0 late, 0 not TS, 0 continuity errors";
    EXPECT_NE(line.find(figures), std::string::npos) << line;
    EXPECT_FALSE(std::getline(lines, line)) << line;
}

// Without the privilege to go beyond net.core.rmem_max the socket gets
// less than -B asks for, and the program says so.
TEST(UDPInput, AReceiveBufferBelowTheAskIsSaid)
{
    ENTER_TEST_NETWORK();
    unsigned long max = 0;
    std::ifstream("/proc/sys/net/core/rmem_max") >> max;
    if (max == 0 || max >= 64ul << 20)
        GTEST_SKIP() << "net.core.rmem_max is " << max << ": no smaller than 64M";
    TempDir dir;
    Stream s = makeStream(dir, { "-n", "3" });
    std::string const n = std::to_string(sectionCount(s));
    Result r = receiving({ "setpriv", "--bounding-set", "-net_admin", SECTIONSNIFFER, "-r", group,
                           "-n", n, "-B", "64M" },
                         datagrams(velk::dvbemu::test::readFile(s.ts), Sending()), "192.0.2.1:0",
                         dvbdec::UDPLocation::parse(group).address);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == s.sections) << r.out.size() << " bytes, not " << s.sections.size();
    EXPECT_EQ(r.err, "sectionsniffer: " + group + ": a receive buffer of " + std::to_string(max)
                         + " bytes, not 67108864 (net.core.rmem_max)\n");
}

TEST(UDPInput, DvrSnifferTakesThePacketsOfItsPID)
{
    ENTER_TEST_NETWORK();
    TempDir dir;
    Stream s = makeStream(dir, { "--noise", "-n", "4", "--dvr-packets", "30" });
    std::string const ts = velk::dvbemu::test::readFile(s.ts);
    std::size_t const reads = std::count(s.dvr.begin(), s.dvr.end(), '\n');
    ASSERT_GT(reads, 0u);
    Sending how;
    how.rtp = true;
    Result r = receiving({ DVRSNIFFER, "-r", group, "-n", std::to_string(reads) },
                         datagrams(ts, how), "192.0.2.1:0",
                         dvbdec::UDPLocation::parse(group).address);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, s.dvr);
    EXPECT_EQ(r.err, "");
}

TEST(UDPInput, ANameThatCannotBeReceivedIsOneErrorLine)
{
    struct Case
    {
        char const * name;
        char const * err;
    } const cases[] = {
        { "udp://239.1.1.1:5004?iface=nosuch0",
          "sectionsniffer: udp://239.1.1.1:5004?iface=nosuch0: No such device\n" },
        { "udp://239.1.1.1",
          "sectionsniffer: udp://239.1.1.1: \"239.1.1.1\": missing \":PORT\"\n" },
        { "udp://10.0.0.1@10.0.0.2:5004",
          "sectionsniffer: udp://10.0.0.1@10.0.0.2:5004: SOURCE@ needs a multicast group\n" },
        // An address of no interface of this host.
        { "udp://192.0.2.99:5004", "sectionsniffer: udp://192.0.2.99:5004: "
                                   "Cannot assign requested address\n" },
    };
    ENTER_TEST_NETWORK();
    for (Case const & c : cases) {
        SCOPED_TRACE(c.name);
        Result r = velk::dvbemu::test::run({ SECTIONSNIFFER, "-r", c.name });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

} // namespace
