// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_EXAMPLES_DVBDEC_DATAGRAMS_HH
#define VELK_EXAMPLES_DVBDEC_DATAGRAMS_HH

// What the outputs read from a datagram section's bytes, without building a
// packet: the header fields (the same names as the text's dump), the
// datagrams put together from their sections, and a summary of an IP
// datagram's addresses, protocol and ports.

#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace dvbdec {

/// The header of a datagram section of at least 12 bytes.
struct MpeHeader
{
    static constexpr std::size_t size = 12;

    explicit MpeHeader(unsigned char const * s, std::size_t n) : s_(s), n_(n) {}

    unsigned table_id() const { return s_[0]; }
    unsigned section_syntax_indicator() const { return s_[1] >> 7; }
    unsigned private_indicator() const { return (s_[1] >> 6) & 1; }
    unsigned reserved_1() const { return (s_[1] >> 4) & 3; }
    unsigned section_length() const { return unsigned(s_[1] & 0x0F) << 8 | s_[2]; }
    unsigned reserved_2() const { return s_[5] >> 6; }
    unsigned payload_scrambling_control() const { return (s_[5] >> 4) & 3; }
    unsigned address_scrambling_control() const { return (s_[5] >> 2) & 3; }
    unsigned LLC_SNAP_flag() const { return (s_[5] >> 1) & 1; }
    unsigned current_next_indicator() const { return s_[5] & 1; }
    unsigned section_number() const { return s_[6]; }
    unsigned last_section_number() const { return s_[7]; }
    /// MAC_address_1 (the most significant byte) to MAC_address_6.
    unsigned MAC_address(unsigned i) const
    {
        static unsigned char const at[] = {0, 11, 10, 9, 8, 4, 3};
        return s_[at[i]];
    }
    /// The last four bytes: in a section shorter than 16 bytes they overlap
    /// the header, as in the text's dump.
    std::uint32_t CRC() const
    {
        unsigned char const * c = s_ + n_ - 4;
        return std::uint32_t(c[0]) << 24 | std::uint32_t(c[1]) << 16 | std::uint32_t(c[2]) << 8
            | c[3];
    }
    /// "aa:bb:cc:dd:ee:ff", MAC_address_1 first.
    std::string mac() const
    {
        char text[18];
        for (unsigned i = 1; i <= 6; ++i) {
            text[3 * (i - 1)] = "0123456789abcdef"[MAC_address(i) >> 4];
            text[3 * (i - 1) + 1] = "0123456789abcdef"[MAC_address(i) & 0xF];
            text[3 * (i - 1) + 2] = i < 6 ? ':' : '\0';
        }
        return text;
    }

    /// Between the header and the CRC; empty below 16 bytes.
    unsigned char const * payload() const { return s_ + size; }
    std::size_t payloadSize() const { return n_ >= size + 4 ? n_ - size - 4 : 0; }

private:
    unsigned char const * s_;
    std::size_t n_;
};

/// The IP datagram a section's payload starts with: with LLC/SNAP, after an
/// LLC/SNAP header of EtherType IPv4 or IPv6; null when there is none.
inline unsigned char const * ipStart(unsigned char const * p, std::size_t & n, bool llcSnap)
{
    if (llcSnap) {
        static unsigned char const llc[] = {0xAA, 0xAA, 0x03};
        if (n < 8 || std::memcmp(p, llc, 3) != 0)
            return nullptr;
        unsigned const etherType = unsigned(p[6]) << 8 | p[7];
        if (etherType != 0x0800 && etherType != 0x86DD)
            return nullptr;
        p += 8;
        n -= 8;
    }
    return n == 0 ? nullptr : p;
}

/// Puts datagrams together from the sections that carry them: section_number
/// 0 to last_section_number of one MAC address, in order. A datagram with a
/// section missing is lost.
class DatagramAssembler
{
public:
    enum Result {
        Nothing,    // a part of a datagram
        Complete,   // data() and size() hold a whole datagram
        Lost,       // a datagram was lost; this section was taken as it comes
        LostAndComplete,
    };

    /// One section of at least 16 bytes.
    Result section(unsigned char const * s, std::size_t n)
    {
        MpeHeader const h(s, n);
        unsigned const number = h.section_number();
        unsigned const last = h.last_section_number();
        unsigned char mac[6];
        for (unsigned i = 0; i < 6; ++i)
            mac[i] = (unsigned char)h.MAC_address(i + 1);
        if (number == 0) {
            // An unfinished datagram before this one was lost.
            bool const lostBefore = partial_;
            dropping_ = false;
            llcSnap_ = h.LLC_SNAP_flag() != 0;
            if (last == 0) {
                partial_ = false;
                data_ = h.payload();
                size_ = h.payloadSize();
                return lostBefore ? LostAndComplete : Complete;
            }
            partial_ = true;
            datagram_.assign(reinterpret_cast<char const *>(h.payload()), h.payloadSize());
            std::memcpy(mac_, mac, sizeof(mac_));
            nextSection_ = 1;
            lastSection_ = last;
            return lostBefore ? Lost : Nothing;
        }
        if (!partial_ || number != nextSection_ || last != lastSection_
            || std::memcmp(mac, mac_, sizeof(mac_)) != 0) {
            // A section is missing: the datagram is lost, reported once
            // however many of its sections follow.
            partial_ = false;
            if (dropping_)
                return Nothing;
            dropping_ = true;
            return Lost;
        }
        datagram_.append(reinterpret_cast<char const *>(h.payload()), h.payloadSize());
        if (number < last) {
            ++nextSection_;
            return Nothing;
        }
        partial_ = false;
        data_ = reinterpret_cast<unsigned char const *>(datagram_.data());
        size_ = datagram_.size();
        return Complete;
    }

    /// The datagram just completed, LLC/SNAP header included.
    unsigned char const * data() const { return data_; }
    std::size_t size() const { return size_; }
    bool llcSnap() const { return llcSnap_; }

private:
    std::string datagram_;
    bool partial_ = false;
    bool dropping_ = false;
    unsigned nextSection_ = 0;
    unsigned lastSection_ = 0;
    bool llcSnap_ = false;
    unsigned char mac_[6] = {};
    unsigned char const * data_ = nullptr;
    std::size_t size_ = 0;
};

/// What a line or an object shows of an IP datagram: its addresses and
/// protocol, and the ports and length of UDP and TCP.
struct IpSummary
{
    unsigned version = 0;      // 4 or 6; 0 when it is no IP datagram
    char src[INET6_ADDRSTRLEN] = "";
    char dst[INET6_ADDRSTRLEN] = "";
    unsigned protocol = 0;     // IPv4 protocol, IPv6 next header
    unsigned length = 0;       // the IP header's: total length, or IPv6 payload length + 40
    bool fragment = false;     // not the first fragment: no transport header
    bool ports = false;        // UDP or TCP with its ports
    unsigned srcPort = 0;
    unsigned dstPort = 0;
    unsigned udpLength = 0;    // the UDP header's length field
    unsigned tcpPayload = 0;   // TCP: the data after the TCP header
    unsigned ipPayload = 0;    // the bytes after the IP header, as the header says

    /// The summary of the datagram at `p` as far as its `n` bytes reach.
    static IpSummary of(unsigned char const * p, std::size_t n)
    {
        IpSummary s;
        if (n < 1)
            return s;
        std::size_t header = 0;
        if ((p[0] >> 4) == 4 && n >= 20) {
            header = std::size_t(p[0] & 0x0F) * 4;
            if (header < 20)
                return s;
            s.version = 4;
            ::inet_ntop(AF_INET, p + 12, s.src, sizeof(s.src));
            ::inet_ntop(AF_INET, p + 16, s.dst, sizeof(s.dst));
            s.protocol = p[9];
            s.length = unsigned(p[2]) << 8 | p[3];
            s.ipPayload = s.length > header ? unsigned(s.length - header) : 0;
            s.fragment = (unsigned(p[6] & 0x1F) << 8 | p[7]) != 0;
        } else if ((p[0] >> 4) == 6 && n >= 40) {
            header = 40;
            s.version = 6;
            ::inet_ntop(AF_INET6, p + 8, s.src, sizeof(s.src));
            ::inet_ntop(AF_INET6, p + 24, s.dst, sizeof(s.dst));
            s.protocol = p[6];
            s.ipPayload = unsigned(p[4]) << 8 | p[5];
            s.length = s.ipPayload + 40;
        } else {
            return s;
        }
        unsigned char const * t = p + header;
        std::size_t const left = n > header ? n - header : 0;
        if (s.fragment)
            return s;
        if (s.protocol == 17 && left >= 8) {
            s.ports = true;
            s.srcPort = unsigned(t[0]) << 8 | t[1];
            s.dstPort = unsigned(t[2]) << 8 | t[3];
            s.udpLength = unsigned(t[4]) << 8 | t[5];
        } else if (s.protocol == 6 && left >= 20) {
            s.ports = true;
            s.srcPort = unsigned(t[0]) << 8 | t[1];
            s.dstPort = unsigned(t[2]) << 8 | t[3];
            unsigned const offset = unsigned(t[12] >> 4) * 4;
            s.tcpPayload = s.ipPayload > offset ? s.ipPayload - offset : 0;
        }
        return s;
    }
};

} // namespace dvbdec

#endif
