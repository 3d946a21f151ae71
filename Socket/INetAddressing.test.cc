// SPDX-License-Identifier: BSD-2-Clause
#include "Socket/INetAddressing.hh"

#include <arpa/inet.h>
#include <sstream>
#include <gtest/gtest.h>

using namespace velk;

namespace {

// Checks that address texts parse to the right family, port and class, print in canonical form,
// and fail with a message that fits the mistake. The first two tests run tables of cases, with
// SCOPED_TRACE naming the text that failed; the last covers wildcards, multicast limits and
// equality. No socket is opened: the kernel's view is checked by looking into the sockaddr itself.
TEST(INetSocketAddress, ParsesAndPrintsBothFamilies)
{
    struct Case
    {
        char const * text;
        char const * printed;  // the canonical form
        int family;
        unsigned port;
        bool multicast;
    } const cases[] = {
        { "239.1.1.1:1234", "239.1.1.1:1234", AF_INET, 1234, true },
        { "127.0.0.1:0", "127.0.0.1:0", AF_INET, 0, false },
        { "223.255.255.255:65535", "223.255.255.255:65535", AF_INET, 65535, false },
        { "224.0.0.0:5000", "224.0.0.0:5000", AF_INET, 5000, true },
        { "[ff15::1]:1234", "[ff15::1]:1234", AF_INET6, 1234, true },
        { "[::1]:53", "[::1]:53", AF_INET6, 53, false },
        { "[FF15:0:0:0:0:0:0:1]:1", "[ff15::1]:1", AF_INET6, 1, true },
        { "[::ffff:10.0.0.1]:9", "[::ffff:10.0.0.1]:9", AF_INET6, 9, false },
        { "0.0.0.0:01234", "0.0.0.0:1234", AF_INET, 1234, false },
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.text);
        // Two inputs differ from their printed form: the long upper-case IPv6 address is
        // shortened, and port "01234" is read as decimal 1234, not as octal.
        INetSocketAddress a = INetSocketAddress::parse(c.text);
        EXPECT_EQ(a.str(), c.printed);
        EXPECT_EQ(a.family(), c.family);
        EXPECT_EQ(a.port(), c.port);
        EXPECT_EQ(a.address().isMulticast(), c.multicast);
        // The printed form must lead back to an equal value.
        EXPECT_EQ(INetSocketAddress::parse(a.str()), a);
        std::ostringstream os;
        os << a;
        EXPECT_EQ(os.str(), c.printed);
        // The socket address the kernel is given.
        EXPECT_EQ(a.sockaddr_p()->sa_family, c.family);
        EXPECT_EQ(a.sockaddr_len(), c.family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
    }
    INetSocketAddress const group = INetSocketAddress::parse("239.1.2.3:1234");
    // Reads the structure as a system call would, so that a mistake in byte order shows up even if
    // port() and str() agree with each other.
    sockaddr_in const & in = reinterpret_cast<sockaddr_in const &>(*group.sockaddr_p());
    EXPECT_EQ(ntohs(in.sin_port), 1234);
    EXPECT_EQ(ntohl(in.sin_addr.s_addr), 0xEF010203u);
    EXPECT_EQ(INetAddress::from(std::uint32_t(0xEF010203)), group.address());
}

TEST(INetSocketAddress, RefusesMalformedTextWithItsReason)
{
    struct Case
    {
        char const * text;
        // A part of the expected message, searched for anywhere in it; the wording around it may
        // change.
        char const * reason;
    } const cases[] = {
        { "239.1.1.1", "missing \":PORT\"" },
        { "239.1.1.1:", "missing \":PORT\"" },
        { "[ff15::1]", "missing \":PORT\"" },
        { "ff15::1:1234", "needs brackets" },
        { "[ff15::1:1234", "missing \"]\"" },
        { "[ff15::1]1234", "expected \":PORT\"" },
        { "[239.1.1.1]:1234", "only an IPv6 address goes in brackets" },
        { "239.1.1:1234", "not an IPv4 or IPv6 address" },
        { "239.1.1.256:1234", "not an IPv4 or IPv6 address" },
        { "localhost:1234", "not an IPv4 or IPv6 address" },
        { " 239.1.1.1:1234", "not an IPv4 or IPv6 address" },
        { ":1234", "no address" },
        { "239.1.1.1:65536", "the port is not a number" },
        { "239.1.1.1:123456", "the port is not a number" },
        { "239.1.1.1:-1", "the port is not a number" },
        { "239.1.1.1:12a", "the port is not a number" },
        { "239.1.1.1:+1", "the port is not a number" },
        { "", "missing \":PORT\"" },
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.text);
        try {
            INetSocketAddress::parse(c.text);
            // Reached when parse() accepts the text. An exception of another type is not caught
            // below and fails the test as well.
            ADD_FAILURE() << "parsed";
        }
        catch (AddressSyntaxException const & e) {
            std::string const what = e.what();
            // Position 0 proves that the message opens with the complete input. For "239.1.1:1234"
            // the part refused is "239.1.1", yet the port has to be quoted too.
            EXPECT_EQ(what.find("\"" + std::string(c.text) + "\": "), 0u) << what;
            EXPECT_NE(what.find(c.reason), std::string::npos) << what;
        }
    }
}

TEST(INetAddress, FamiliesWildcardsAndEquality)
{
    EXPECT_TRUE(INetAddress::any(AF_INET6).isAny());
    EXPECT_EQ(INetAddress::any(AF_INET6).str(), "::");
    EXPECT_EQ(INetAddress::any(AF_INET).str(), "0.0.0.0");
    // The single set bit is in the last byte, so a check that stopped early would wrongly report a
    // wildcard; the next line does the same for all 16 bytes of IPv6.
    EXPECT_FALSE(INetAddress::parse("0.0.0.1").isAny());
    EXPECT_FALSE(INetAddress::parse("::1").isAny());
    // The same bytes of two families are two addresses.
    EXPECT_NE(INetAddress::any(AF_INET), INetAddress::any(AF_INET6));
    // Two spellings of one address give the same bytes and must compare equal.
    EXPECT_EQ(INetAddress::parse("ff15::1"), INetAddress::parse("ff15:0::1"));
    EXPECT_NE(INetAddress::parse("ff15::1"), INetAddress::parse("ff15::2"));
    for (char const * m : { "224.0.0.1", "239.255.255.255", "ff02::1", "ff3e::8000:1" })
        EXPECT_TRUE(INetAddress::parse(m).isMulticast()) << m;
    // The IPv4 pair lies just outside the multicast range on both sides: first bytes 223 (0xDF)
    // and 240 (0xF0). fe80::1 starts with 0xFE, one below the 0xFF that IPv6 multicast needs.
    for (char const * u : { "223.255.255.255", "240.0.0.0", "fe80::1", "::" })
        EXPECT_FALSE(INetAddress::parse(u).isMulticast()) << u;

    INetSocketAddress unset;
    EXPECT_FALSE(unset.isSet());
    EXPECT_EQ(unset.family(), AF_UNSPEC);
    EXPECT_EQ(unset.str(), "(unset)");
    EXPECT_NE(unset, INetSocketAddress(INetAddress(), 0));
}

} // namespace
