// SPDX-License-Identifier: BSD-2-Clause
#include "Examples/DVBdec/PcapWriter.hh"

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>
#include <gtest/gtest.h>

namespace {

struct Section
{
    std::string payload;
    unsigned number = 0;
    unsigned last = 0;
    bool llcSnap = false;
    unsigned char mac1 = 0x01;
};

std::string bytes(Section const & s)
{
    unsigned const length = unsigned(9 + s.payload.size() + 4);
    std::string b = {char(0x3E), char(0xB0 | (length >> 8)), char(length & 0xFF), 0x0A, 0x0B,
                     char(0xC1 | (s.llcSnap ? 0x02 : 0)), char(s.number), char(s.last), 0x01, 0x00,
                     0x5E, char(s.mac1)};
    return b + s.payload + "CRC!";
}

std::string const ipv4 = std::string("\x45\x00\x00\x1b", 4) + "an IPv4 datagram of 27";
std::string const ipv6 = std::string("\x60\x00\x00\x00", 4) + "an IPv6 datagram";
std::string llcSnap(unsigned etherType, std::string const & datagram)
{
    return std::string("\xAA\xAA\x03\x00\x00\x00", 6) + char(etherType >> 8) + char(etherType & 0xFF)
        + datagram;
}

struct Record
{
    long seconds;
    long micros;
    std::string data;
    bool operator==(Record const & o) const
    {
        return seconds == o.seconds && micros == o.micros && data == o.data;
    }
};

void PrintTo(Record const & r, std::ostream * os)
{
    *os << r.seconds << "." << r.micros << " " << ::testing::PrintToString(r.data);
}

std::vector<Record> readBack(std::string const & path, int & linkType)
{
    char err[PCAP_ERRBUF_SIZE];
    pcap_t * p = ::pcap_open_offline(path.c_str(), err);
    EXPECT_TRUE(p) << err;
    std::vector<Record> out;
    if (!p)
        return out;
    linkType = ::pcap_datalink(p);
    pcap_pkthdr * h;
    u_char const * data;
    while (::pcap_next_ex(p, &h, &data) == 1) {
        EXPECT_EQ(h->caplen, h->len);
        out.push_back({long(h->ts.tv_sec), long(h->ts.tv_usec),
                       std::string(reinterpret_cast<char const *>(data), h->caplen)});
    }
    ::pcap_close(p);
    return out;
}

} // namespace

TEST(PcapWriter, WritesEachWholeIpDatagramOnceWithItsTime)
{
    struct Case
    {
        char const * what;
        std::vector<Section> sections;   // read at 100.000001, 100.000002, ...
        std::vector<Record> expected;
    };
    Section split0{ipv4.substr(0, 10), 0, 2}, split1{ipv4.substr(10, 10), 1, 2},
        split2{ipv4.substr(20), 2, 2};
    Case const cases[] = {
        {"one section", {{ipv4}}, {{100, 1, ipv4}}},
        {"two in a row", {{ipv4}, {ipv6}}, {{100, 1, ipv4}, {100, 2, ipv6}}},
        {"LLC/SNAP before IPv4 and IPv6 is taken off",
         {{llcSnap(0x0800, ipv4), 0, 0, true}, {llcSnap(0x86DD, ipv6), 0, 0, true}},
         {{100, 1, ipv4}, {100, 2, ipv6}}},
        {"LLC/SNAP of another EtherType carries no IP datagram",
         {{llcSnap(0x0806, ipv4), 0, 0, true}, {ipv6}}, {{100, 2, ipv6}}},
        {"the LLC_SNAP_flag without the header", {{ipv4, 0, 0, true}}, {}},
        {"without the flag the bytes are the datagram", {{llcSnap(0x0800, ipv4)}},
         {{100, 1, llcSnap(0x0800, ipv4)}}},
        {"split over three sections: written with the time of the last",
         {split0, split1, split2}, {{100, 3, ipv4}}},
        {"a section missing: dropped, the next one whole", {split0, split2, {ipv6}},
         {{100, 3, ipv6}}},
        {"another MAC address half-way: dropped",
         {split0, {split1.payload, 1, 2, false, 0x02}, split2}, {}},
        {"a new start drops the one before", {split0, split1, split0, split1, split2},
         {{100, 5, ipv4}}},
        {"split, with LLC/SNAP in the first section",
         {{llcSnap(0x0800, ipv4).substr(0, 12), 0, 1, true},
          {llcSnap(0x0800, ipv4).substr(12), 1, 1, true}},
         {{100, 2, ipv4}}},
        {"a section too short for header and CRC, and an empty payload", {{""}}, {}},
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.what);
        char path[] = "/tmp/pcapwriter-XXXXXX";
        int fd = ::mkstemp(path);
        ASSERT_GE(fd, 0);
        ::close(fd);
        {
            dvbdec::PcapWriter w(path, -1);
            long micros = 0;
            for (Section const & s : c.sections) {
                std::string const b = bytes(s);
                w.section(reinterpret_cast<unsigned char const *>(b.data()), b.size(),
                          timeval{100, ++micros});
            }
            // Too short for its header and CRC, between the others.
            w.section(reinterpret_cast<unsigned char const *>("\x3E\xB0\x05"), 3, timeval{1, 0});
            w.flush();
            EXPECT_EQ(w.datagrams(), c.expected.size());
        }
        int linkType = -1;
        EXPECT_EQ(readBack(path, linkType), c.expected);
        EXPECT_EQ(linkType, DLT_RAW);
        ::unlink(path);
    }
}

TEST(PcapWriter, AFileThatCannotBeWrittenIsAnError)
{
    try {
        dvbdec::PcapWriter w("/dev/full", -1);
        std::string const b = bytes({std::string(70000, 'x')});
        w.section(reinterpret_cast<unsigned char const *>(b.data()), b.size(), timeval{1, 0});
        w.flush();
        ADD_FAILURE() << "no error";
    }
    catch (velk::SystemException const & ex) {
        EXPECT_EQ(ex.err, ENOSPC);
    }
}
