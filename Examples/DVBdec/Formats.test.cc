// SPDX-License-Identifier: BSD-2-Clause
// The line and JSON formats of records made by hand: IPv4, IPv6, UDP, TCP,
// LLC/SNAP, fragments, later sections of a datagram, and the error records.

#include "Examples/DVBdec/JsonFormat.hh"
#include "Examples/DVBdec/LineFormat.hh"

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <gtest/gtest.h>

#include "Packets/PacketData.hh"
#include "Utils/Exception.hh"

namespace {

std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s += char(b);
    return s;
}

// A datagram section to 01:00:5e:0a:14:1e carrying `payload`, with the CRC
// 0A 0B 0C 0D.
std::string section(std::string const & payload, unsigned number = 0, unsigned last = 0,
                    bool llcSnap = false)
{
    unsigned const length = unsigned(payload.size()) + 9 + 4;
    return bytes({0x3E, 0xB0 | int(length >> 8), int(length & 0xFF), 0x1E, 0x14,
                  llcSnap ? 0xC3 : 0xC1, int(number), int(last), 0x0A, 0x5E, 0x00, 0x01})
        + payload + bytes({0x0A, 0x0B, 0x0C, 0x0D});
}

std::string ipv4(int protocol, std::string const & rest, int fragment = 0)
{
    unsigned const total = 20 + unsigned(rest.size());
    return bytes({0x45, 0, int(total >> 8), int(total & 0xFF), 0, 1, fragment >> 8,
                  fragment & 0xFF, 64, protocol, 0, 0, 192, 0, 2, 7, 239, 10, 20, 30})
        + rest;
}

std::string udp(unsigned payload)
{
    unsigned const length = 8 + payload;
    return bytes({0x9C, 0x40, 0x04, 0xD2, int(length >> 8), int(length & 0xFF), 0, 0})
        + std::string(payload, 'u');
}

// A TCP header of 24 bytes (one option word) and `payload` bytes.
std::string tcp(unsigned payload)
{
    return bytes({0x00, 0x50, 0xC3, 0x50, 0, 0, 0, 1, 0, 0, 0, 0, 0x60, 0x18, 0, 0, 0, 0, 0, 0,
                  1, 1, 1, 1})
        + std::string(payload, 't');
}

std::string ipv6Udp(unsigned payload)
{
    std::string const u = udp(payload);
    std::string h = bytes({0x60, 0, 0, 0, int(u.size() >> 8), int(u.size() & 0xFF), 17, 64});
    h += bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    h += bytes({0xff, 0x0e, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34});
    return h + u;
}

std::string llc(int etherType)
{
    return bytes({0xAA, 0xAA, 0x03, 0, 0, 0, etherType >> 8, etherType & 0xFF});
}

// 2026-12-31 14:03:07.250113 UTC
timeval const when = {1798725787, 250113};

std::string written(dvbdec::Format & f, dvbdec::Record const & r)
{
    std::ostringstream os;
    f.write(r, os);
    return os.str();
}

dvbdec::Record sectionRecord(std::string const & s)
{
    return {dvbdec::Record::Section, 500, when,
            reinterpret_cast<unsigned char const *>(s.data()), s.size(), nullptr};
}

struct UtcClock : ::testing::Test
{
    void SetUp() override
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

} // namespace

TEST_F(UtcClock, LineFormatShowsTheHeaderAndTheDatagramAsTcpdumpDoes)
{
    std::string const mac = " MAC 01:00:5e:0a:14:1e";
    struct Case
    {
        char const * what;
        std::string section;
        std::string line;   // after the time and PID
    } const cases[] = {
        {"IPv4 UDP", section(ipv4(17, udp(40))),
         " table 0x3e" + mac + " section 0/0 length 84 CRC 0x0a0b0c0d: IP 192.0.2.7.40000 > "
         "239.10.20.30.1234: UDP, length 40"},
        {"IPv4 TCP: the data after its header", section(ipv4(6, tcp(100))),
         " table 0x3e" + mac + " section 0/0 length 160 CRC 0x0a0b0c0d: IP 192.0.2.7.80 > "
         "239.10.20.30.50000: TCP, length 100"},
        {"another protocol", section(ipv4(1, std::string(8, 'i'))),
         " table 0x3e" + mac + " section 0/0 length 44 CRC 0x0a0b0c0d: IP 192.0.2.7 > "
         "239.10.20.30: protocol 1, length 8"},
        {"a later fragment has no ports", section(ipv4(17, std::string(24, 'f'), 0x0003)),
         " table 0x3e" + mac + " section 0/0 length 60 CRC 0x0a0b0c0d: IP 192.0.2.7 > "
         "239.10.20.30: protocol 17 fragment, length 24"},
        {"IPv6 UDP", section(ipv6Udp(3)),
         " table 0x3e" + mac + " section 0/0 length 67 CRC 0x0a0b0c0d: IP6 2001:db8::1.40000 > "
         "ff0e::1234.1234: UDP, length 3"},
        {"LLC/SNAP of IPv4", section(llc(0x0800) + ipv4(17, udp(1)), 0, 0, true),
         " table 0x3e" + mac + " section 0/0 LLC/SNAP length 53 CRC 0x0a0b0c0d: IP 192.0.2.7.40000 > "
         "239.10.20.30.1234: UDP, length 1"},
        {"LLC/SNAP of another EtherType", section(llc(0x0806) + ipv4(17, udp(1)), 0, 0, true),
         " table 0x3e" + mac + " section 0/0 LLC/SNAP length 53 CRC 0x0a0b0c0d"},
        {"the second section of a datagram", section(ipv4(17, udp(40)), 1, 2),
         " table 0x3e" + mac + " section 1/2 length 84 CRC 0x0a0b0c0d"},
        {"no IP datagram", section("hello"), " table 0x3e" + mac + " section 0/0 length 21 CRC 0x0a0b0c0d"},
        {"a header only: the CRC overlaps it", section("").substr(0, 12),
         " table 0x3e" + mac + " section 0/0 length 12 CRC 0x0a5e0001"},
    };
    dvbdec::LineFormat line(false);
    dvbdec::LineFormat epoch(true);
    for (Case const & c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(written(line, sectionRecord(c.section)), "14:03:07.250113 PID 500" + c.line + "\n");
        EXPECT_EQ(written(epoch, sectionRecord(c.section)),
                  "1798725787.250113 PID 500" + c.line + "\n");
    }
}

TEST_F(UtcClock, ErrorsAndReadsAreLinesOfTheirOwn)
{
    std::string const s = section("abc", 2, 3);
    velk::TruncatedPacketException const truncated;
    velk::SystemException const overflow(EOVERFLOW);
    std::runtime_error const lost("a section of the datagram is missing");
    std::string const packet = bytes({0x47, 0x01, 0x0F, 0x10}) + std::string(184, 'p');
    auto u = [](std::string const & b) { return reinterpret_cast<unsigned char const *>(b.data()); };
    struct Case
    {
        dvbdec::Record record;
        char const * line;
        char const * json;
    } const cases[] = {
        {{dvbdec::Record::TooShort, 500, when, u(s), 11, &truncated},
         "14:03:07.250113 PID 500 too short: 11 bytes\n",
         "{\"type\":\"too_short\",\"time\":1798725787.250113,\"pid\":500,\"length\":11,"
         "\"error\":\"velk::TruncatedPacketException: truncated packet\"}\n"},
        {{dvbdec::Record::Overflow, 501, when, nullptr, 0, &overflow},
         "14:03:07.250113 PID 501 overflow: data lost\n",
         "{\"type\":\"overflow\",\"time\":1798725787.250113,\"pid\":501,"
         "\"error\":\"velk::SystemException: (75) Value too large for defined data type\"}\n"},
        {{dvbdec::Record::LostDatagram, 500, when, u(s), s.size(), &lost},
         "14:03:07.250113 PID 500 lost datagram: MAC 01:00:5e:0a:14:1e section 2/3\n",
         "{\"type\":\"lost_datagram\",\"time\":1798725787.250113,\"pid\":500,"
         "\"MAC\":\"01:00:5e:0a:14:1e\",\"section_number\":2,\"last_section_number\":3,"
         "\"error\":\"a section of the datagram is missing\"}\n"},
        {{dvbdec::Record::Chunk, 271, when, u(packet), 4, nullptr},
         "14:03:07.250113 PID 271 length 4\n",
         "{\"type\":\"read\",\"time\":1798725787.250113,\"pid\":271,\"length\":4,"
         "\"data\":\"47010f10\"}\n"},
        // The sections show the datagrams; no line of their own.
        {{dvbdec::Record::Datagram, 500, when, u(packet), 4, nullptr}, "", ""},
    };
    dvbdec::LineFormat line(false);
    dvbdec::JsonFormat json;
    for (Case const & c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(written(line, c.record), c.line);
        EXPECT_EQ(written(json, c.record), c.json);
    }
}

TEST(JsonFormat, ASectionHasEveryHeaderFieldTheDatagramAndThePayload)
{
    std::string const ip = ipv4(17, udp(2));
    dvbdec::JsonFormat json;
    EXPECT_EQ(written(json, sectionRecord(section(ip))),
              "{\"type\":\"section\",\"time\":1798725787.250113,\"pid\":500,\"length\":46,"
              "\"table_id\":62,\"section_syntax_indicator\":1,\"private_indicator\":0,"
              "\"reserved_1\":3,\"section_length\":43,\"MAC_address_6\":30,\"MAC_address_5\":20,"
              "\"reserved_2\":3,\"payload_scrambling_control\":0,\"address_scrambling_control\":0,"
              "\"LLC_SNAP_flag\":0,\"current_next_indicator\":1,\"section_number\":0,"
              "\"last_section_number\":0,\"MAC_address_4\":10,\"MAC_address_3\":94,"
              "\"MAC_address_2\":0,\"MAC_address_1\":1,\"CRC\":168496141,"
              "\"MAC\":\"01:00:5e:0a:14:1e\",\"ip\":{\"version\":4,\"src\":\"192.0.2.7\","
              "\"dst\":\"239.10.20.30\",\"protocol\":17,\"length\":30},"
              "\"udp\":{\"src_port\":40000,\"dst_port\":1234,\"length\":10},"
              "\"payload\":\"4500001e000100004011"
              "0000c0000207ef0a141e9c4004d2000a00007575\"}\n");

    // TCP, IPv6, and a section whose payload is empty.
    std::string const t = written(json, sectionRecord(section(ipv4(6, tcp(7)))));
    EXPECT_NE(t.find(",\"tcp\":{\"src_port\":80,\"dst_port\":50000,\"length\":7},"),
              std::string::npos) << t;
    std::string const v6 = written(json, sectionRecord(section(ipv6Udp(3))));
    EXPECT_NE(v6.find(",\"ip\":{\"version\":6,\"src\":\"2001:db8::1\",\"dst\":\"ff0e::1234\","
                      "\"protocol\":17,\"length\":51},\"udp\":"),
              std::string::npos) << v6;
    std::string const empty = written(json, sectionRecord(section("")));
    EXPECT_NE(empty.find("\"CRC\":168496141,\"MAC\":\"01:00:5e:0a:14:1e\",\"payload\":\"\"}\n"),
              std::string::npos) << empty;
}

TEST(JsonFormat, ErrorTextsAreEscaped)
{
    std::runtime_error const odd("a \"quoted\" back\\slash\nand a line");
    dvbdec::Record const r = {dvbdec::Record::Overflow, 1, when, nullptr, 0, &odd};
    dvbdec::JsonFormat json;
    EXPECT_EQ(written(json, r),
              "{\"type\":\"overflow\",\"time\":1798725787.250113,\"pid\":1,\"error\":"
              "\"std::runtime_error: a \\\"quoted\\\" back\\\\slash\\u000aand a line\"}\n");
}
