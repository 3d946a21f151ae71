// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_EXAMPLES_DVBDEC_JSONFORMAT_HH
#define VELK_EXAMPLES_DVBDEC_JSONFORMAT_HH

// JSON Lines: one object per record, its "type" first.
//
// - "section": "time" (seconds since the epoch, with microseconds), "pid",
//   "length" (bytes read), every header field by the name of the text's
//   dump (table_id ... MAC_address_1, CRC) as a number, "MAC" as
//   "aa:bb:cc:dd:ee:ff", for the first section of an IP datagram "ip"
//   (version, src, dst, protocol, length) and "udp" or "tcp" (src_port,
//   dst_port, length: UDP's length field, TCP's data after its header), and
//   "payload", the bytes between header and CRC in hex.
// - "read" (dvrsniffer): time, pid, length and "data" in hex.
// - Errors: "too_short" (length), "overflow", "lost_datagram" (MAC,
//   section_number, last_section_number), each with "error", the text of
//   its line on standard error where it has one.
//
// Written directly, not through a JSON library: numbers, addresses and hex
// need no escaping, and a library's object per section cost ten times the
// time of the rest of the program's work on it.

#include <cstdio>
#include <string>

#include "Examples/DVBdec/Datagrams.hh"
#include "Examples/DVBdec/Errors.hh"
#include "Examples/DVBdec/Format.hh"

namespace dvbdec {

class JsonFormat : public Format
{
public:
    void write(Record const & r, std::ostream & os) override
    {
        if (r.kind == Record::Datagram)
            return;
        using namespace detail;
        std::string & o = out_;
        o.clear();
        static char const * const types[] = {"section", "read", "datagram", "too_short",
                                             "overflow", "lost_datagram"};
        o += "{\"type\":\"";
        o += types[r.kind];
        o += "\",\"time\":";
        appendEpoch(o, r.time);
        field("pid", r.pid);
        switch (r.kind) {
        case Record::Section:
            section(r);
            break;
        case Record::Chunk:
            field("length", r.size);
            o += ",\"data\":\"";
            appendHex(o, r.data, r.size);
            o += '"';
            break;
        case Record::TooShort:
            field("length", r.size);
            break;
        case Record::LostDatagram: {
            MpeHeader const h(r.data, r.size);
            o += ",\"MAC\":\"" + h.mac() + '"';
            field("section_number", h.section_number());
            field("last_section_number", h.last_section_number());
            break;
        }
        case Record::Overflow:
        case Record::Datagram:
            break;
        }
        if (r.error) {
            std::string text = r.kind == Record::LostDatagram ? r.error->what() : errorText(*r.error);
            while (!text.empty() && text.back() == '\n')
                text.pop_back();
            o += ",\"error\":";
            appendString(o, text);
        }
        o += "}\n";
        os.write(o.data(), std::streamsize(o.size()));
    }

private:
    void field(char const * name, unsigned long long value)
    {
        out_ += ",\"";
        out_ += name;
        out_ += "\":";
        detail::appendNumber(out_, value);
    }

    void text(char const * name, char const * value)
    {
        out_ += ",\"";
        out_ += name;
        out_ += "\":\"";
        out_ += value;
        out_ += '"';
    }

    /// Error texts come from the system and the library: escaped.
    static void appendString(std::string & o, std::string const & s)
    {
        o += '"';
        for (char c : s) {
            unsigned char const u = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                o += '\\';
                o += c;
            } else if (u < 0x20) {
                char esc[8];
                std::snprintf(esc, sizeof(esc), "\\u%04x", u);
                o += esc;
            } else {
                o += c;
            }
        }
        o += '"';
    }

    void section(Record const & r)
    {
        MpeHeader const h(r.data, r.size);
        field("length", r.size);
        field("table_id", h.table_id());
        field("section_syntax_indicator", h.section_syntax_indicator());
        field("private_indicator", h.private_indicator());
        field("reserved_1", h.reserved_1());
        field("section_length", h.section_length());
        field("MAC_address_6", h.MAC_address(6));
        field("MAC_address_5", h.MAC_address(5));
        field("reserved_2", h.reserved_2());
        field("payload_scrambling_control", h.payload_scrambling_control());
        field("address_scrambling_control", h.address_scrambling_control());
        field("LLC_SNAP_flag", h.LLC_SNAP_flag());
        field("current_next_indicator", h.current_next_indicator());
        field("section_number", h.section_number());
        field("last_section_number", h.last_section_number());
        field("MAC_address_4", h.MAC_address(4));
        field("MAC_address_3", h.MAC_address(3));
        field("MAC_address_2", h.MAC_address(2));
        field("MAC_address_1", h.MAC_address(1));
        field("CRC", h.CRC());
        text("MAC", h.mac().c_str());
        if (h.section_number() == 0) {
            std::size_t size = h.payloadSize();
            if (unsigned char const * ip = ipStart(h.payload(), size, h.LLC_SNAP_flag() != 0))
                datagram(IpSummary::of(ip, size));
        }
        out_ += ",\"payload\":\"";
        detail::appendHex(out_, h.payload(), h.payloadSize());
        out_ += '"';
    }

    void datagram(IpSummary const & s)
    {
        if (!s.version)
            return;
        out_ += ",\"ip\":{\"version\":";
        detail::appendNumber(out_, s.version);
        text("src", s.src);
        text("dst", s.dst);
        field("protocol", s.protocol);
        field("length", s.length);
        out_ += '}';
        if (!s.ports)
            return;
        out_ += s.protocol == 17 ? ",\"udp\":{\"src_port\":" : ",\"tcp\":{\"src_port\":";
        detail::appendNumber(out_, s.srcPort);
        field("dst_port", s.dstPort);
        field("length", s.protocol == 17 ? s.udpLength : s.tcpPayload);
        out_ += '}';
    }

    std::string out_;
};

} // namespace dvbdec

#endif
