// SPDX-License-Identifier: BSD-2-Clause
#include "Examples/DVBdec/UDPSource.hh"

#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "Socket/TestNetwork.test.hh"
#include "Utils/Exception.hh"

using dvbdec::UDPLocation;
using dvbdec::UDPSource;

namespace {

// Parsing works on the text alone and opens no socket, so eth1 need not exist here. Each
// assignment to l replaces the whole location, so no source or interface carries over from the
// name before.
TEST(UDPLocation, NamesOfGroupsSourcesAndInterfaces)
{
    UDPLocation l = UDPLocation::parse("udp://239.1.1.1:1234");
    EXPECT_EQ(l.address.str(), "239.1.1.1:1234");
    EXPECT_FALSE(l.source);
    EXPECT_EQ(l.interface, "");
    l = UDPLocation::parse("udp://10.0.0.1@239.1.1.1:1234?iface=eth1");
    EXPECT_EQ(l.source->str(), "10.0.0.1");
    EXPECT_EQ(l.interface, "eth1");
    l = UDPLocation::parse("udp://[fd00::1]@[ff35::1]:5000");
    EXPECT_EQ(l.address.str(), "[ff35::1]:5000");
    EXPECT_EQ(l.source->str(), "fd00::1");
    // The brackets around a source are optional, since the @ already ends it; those around the
    // group are needed to tell its colons from the one before the port.
    EXPECT_EQ(UDPLocation::parse("udp://fd00::1@[ff35::1]:5000").source->str(), "fd00::1");
    EXPECT_EQ(UDPLocation::parse("udp://:1234").address.str(), "0.0.0.0:1234");
    EXPECT_EQ(UDPLocation::parse("udp://[::]:1234").address.str(), "[::]:1234");

    // The second member is only a part of the message, looked for anywhere in what the exception
    // says.
    struct Bad
    {
        char const * name;
        char const * says;
    } const bad[] = {
        { "udp://239.1.1.1", "missing \":PORT\"" },
        { "udp://239.1.1.1:1234?if=eth0", "unknown option \"if=eth0\"" },
        { "udp://239.1.1.1:1234?iface=", "unknown option" },
        { "udp://10.0.0.1@10.0.0.2:1234", "SOURCE@ needs a multicast group" },
        { "udp://fd00::1@239.1.1.1:1234", "two families" },
        { "udp://10.0.0.1:1234?iface=lo", "?iface= needs a multicast group" },
        { "udp://foo@239.1.1.1:1234", "\"foo\": not an IPv4 or IPv6 address" },
    };
    for (Bad const & b : bad) {
        try {
            UDPLocation::parse(b.name);
            ADD_FAILURE() << b.name << " parsed";
        }
        catch (std::invalid_argument const & e) {
            EXPECT_NE(std::string(e.what()).find(b.says), std::string::npos)
                << b.name << ": " << e.what();
        }
    }
}

// One RTP datagram of 12 + 7 * 188 = 1328 bytes: the sequence number is big-endian in bytes 2 and
// 3, the SSRC is 1, 2, 3, 4 in bytes 8 to 11.
std::vector<unsigned char> rtp(unsigned seq, unsigned pid, unsigned cc)
{
    std::vector<unsigned char> d = { 0x80, 33, std::uint8_t(seq >> 8), std::uint8_t(seq),
                                     0, 0, 0, 0, 1, 2, 3, 4 };
    for (unsigned i = 0; i < 7; ++i) {
        std::vector<unsigned char> p(188, 0xFF);
        p[0] = 0x47;
        p[1] = pid >> 8;
        p[2] = pid & 0xFF;
        // With cc equal to the sequence number, the continuity counter runs on across datagrams:
        // number 1 carries 7 to 13, number 2 goes on with 14, 15, 0. A lost datagram leaves a jump
        // of 7.
        p[3] = 0x10 | ((cc * 7 + i) & 0x0F);
        // The first payload byte tags each packet with the low byte of its datagram's number, by
        // which the sink tells the order of arrival.
        p[4] = std::uint8_t(seq);
        d.insert(d.end(), p.begin(), p.end());
    }
    return d;
}

// A sender on the test network, datagrams dropped and reordered on the way:
// the source puts the order right and reports the loss.
TEST(UDPSource, MulticastRTPWithLossAndReorderingInBothFamilies)
{
    ENTER_TEST_NETWORK();
    // The stranger may be null only where the name has no source, as it is parsed only for a
    // source-specific case.
    struct Case
    {
        char const * name;
        char const * sender;
        char const * multicastIf;  // for IPv6, the veth end it leaves by
        char const * stranger;     // another sender
    } const cases[] = {
        { "udp://239.1.1.1:5004", "192.0.2.1:0", nullptr, nullptr },
        { "udp://192.0.2.1@239.1.1.2:5004?iface=lo", "192.0.2.1:0", nullptr, "192.0.2.2:0" },
        { "udp://[fd00::1]@[ff35::1]:5004?iface=v1", "[fd00::1]:0", "v0", "[fd00::2]:0" },
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.name);
        UDPLocation const where = UDPLocation::parse(c.name);
        // Declared before the source, whose callbacks refer to both, and so destroyed after it.
        std::vector<unsigned> tags;
        std::vector<std::string> reports;
        // 6 and 7 wait for the lost 5, 100 ms at most.
        unsigned const expected = 6 * 7;
        // The source has to be bound and joined before anything is sent; what arrives before the
        // scheduler runs waits in its receive buffer.
        UDPSource source(
            where, 1 << 20,
            [&](unsigned char const * data, std::size_t size) {
                for (std::size_t i = 0; i < size; i += 188)
                    tags.push_back(data[i + 4]);
                if (tags.size() >= expected)
                    velk::Scheduler::instance().terminate();
            },
            [&](std::string const & what) { reports.push_back(what); });
        // The kernel reports twice the size asked for. A smaller grant would also add a report of
        // its own and upset the comparison of the reports below.
        EXPECT_GE(source.bufferSize(), 2u << 20);

        velk::UDPSocketHandle sender(where.address.family());
        sender.bind(velk::INetSocketAddress::parse(c.sender));
        if (c.multicastIf)
            sender.protocol().multicastInterface(velk::interfaceIndex(c.multicastIf));
        // Another sender of the group, whom a source-specific join never
        // hears: heard, its datagram would start a sequence of its own.
        if (where.source) {
            velk::UDPSocketHandle stranger(where.address.family());
            stranger.bind(velk::INetSocketAddress::parse(c.stranger));
            if (c.multicastIf)
                stranger.protocol().multicastInterface(velk::interfaceIndex(c.multicastIf));
            std::vector<unsigned char> d = rtp(1000, 501, 0);
            // Another SSRC, 1, 2, 3, 5, marks this as a different RTP stream. Its packets would
            // show up as tag 232, the low byte of 1000.
            d[11] ^= 1;
            stranger.writeto(where.address, reinterpret_cast<char const *>(d.data()),
                             reinterpret_cast<char const *>(d.data() + d.size()));
        }
        for (unsigned seq : { 1, 2, 4, 3, 6, 7 }) {  // 5 lost, 3 and 4 swapped
            std::vector<unsigned char> const d = rtp(seq, 500, seq);
            sender.writeto(where.address, reinterpret_cast<char const *>(d.data()),
                           reinterpret_cast<char const *>(d.data() + d.size()));
        }
        // Ends the run when packets are missing, so that the test fails instead of hanging. The
        // callback captures nothing, as it can fire after this case's variables are gone.
        velk::Scheduler::instance().timeout(10000, [] { velk::Scheduler::instance().terminate(); });
        velk::Scheduler::instance().process();
        std::vector<unsigned> want;
        for (unsigned seq : { 1, 2, 3, 4, 6, 7 })
            for (unsigned i = 0; i < 7; ++i)
                want.push_back(seq);
        EXPECT_EQ(tags, want);
        EXPECT_EQ(reports, std::vector<std::string>{ "1 RTP datagram lost (5)" });
        EXPECT_EQ(source.datagrams().counts().lost, 1u);
        // The swapped pair counts once: 3 comes after 4, and the gap left by 5 is a loss only.
        EXPECT_EQ(source.datagrams().counts().reordered, 1u);
    }
}

// The buffer size 0 skips the buffer request, and the interface is looked up before the source
// registers with the scheduler, so neither callback is ever called.
TEST(UDPSource, UnknownInterfaceIsNoSuchDevice)
{
    ENTER_TEST_NETWORK();
    try {
        UDPSource source(UDPLocation::parse("udp://239.1.1.1:1234?iface=nosuch0"), 0,
                         [](unsigned char const *, std::size_t) {}, [](std::string const &) {});
        ADD_FAILURE() << "opened";
    }
    catch (velk::SystemException const & e) {
        EXPECT_STREQ(e.what(), "(19) No such device");
    }
}

} // namespace
