// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_EXAMPLES_DVBDEC_LINEFORMAT_HH
#define VELK_EXAMPLES_DVBDEC_LINEFORMAT_HH

// One line per record, as tcpdump prints a packet:
//
//   14:03:07.250113 PID 500 table 0x3e MAC 01:00:5e:0a:14:1e section 0/0 length 84
//     CRC 0x5b7e4aa9: IP 192.0.2.7.40000 > 239.10.20.30.1234: UDP, length 40
//   14:03:07.250180 PID 271 length 188
//   14:03:07.251002 PID 500 too short: 11 bytes
//
// (each one line). "length" after the section number is the section's size
// in bytes; LLC/SNAP before it when the flag is set. The first section of a
// datagram that starts with an IPv4 or IPv6 header ends in tcpdump's words:
// "IP" or "IP6", source > destination (with ports for UDP and TCP), the
// protocol, and the length of its data (UDP and TCP: after their header).
// Errors: "too short: N bytes", "overflow: data lost", "lost datagram: MAC
// ... section N/L".

#include <string>

#include "Examples/DVBdec/Datagrams.hh"
#include "Examples/DVBdec/Format.hh"

namespace dvbdec {

class LineFormat : public Format
{
public:
    explicit LineFormat(bool epochTime) : epochTime_(epochTime) {}

    void write(Record const & r, std::ostream & os) override
    {
        if (r.kind == Record::Datagram)
            return;
        using namespace detail;
        std::string & l = line_;
        l.clear();
        if (epochTime_)
            appendEpoch(l, r.time);
        else
            appendClock(l, r.time);
        l += " PID ";
        appendNumber(l, r.pid);
        switch (r.kind) {
        case Record::Section:
            section(r);
            break;
        case Record::Chunk:
            l += " length ";
            appendNumber(l, r.size);
            break;
        case Record::TooShort:
            l += " too short: ";
            appendNumber(l, r.size);
            l += " bytes";
            break;
        case Record::Overflow:
            l += " overflow: data lost";
            break;
        case Record::LostDatagram: {
            MpeHeader const h(r.data, r.size);
            l += " lost datagram: MAC " + h.mac() + " section ";
            appendNumber(l, h.section_number());
            l += '/';
            appendNumber(l, h.last_section_number());
            break;
        }
        case Record::Datagram:
            break;
        }
        l += '\n';
        os.write(l.data(), std::streamsize(l.size()));
    }

private:
    void section(Record const & r)
    {
        using namespace detail;
        std::string & l = line_;
        MpeHeader const h(r.data, r.size);
        char hex[16];
        std::snprintf(hex, sizeof(hex), " table 0x%02x", h.table_id());
        l += hex;
        l += " MAC " + h.mac() + " section ";
        appendNumber(l, h.section_number());
        l += '/';
        appendNumber(l, h.last_section_number());
        if (h.LLC_SNAP_flag())
            l += " LLC/SNAP";
        l += " length ";
        appendNumber(l, r.size);
        std::snprintf(hex, sizeof(hex), " CRC 0x%08x", unsigned(h.CRC()));
        l += hex;
        if (h.section_number() != 0)
            return;
        std::size_t size = h.payloadSize();
        unsigned char const * ip = ipStart(h.payload(), size, h.LLC_SNAP_flag() != 0);
        if (!ip)
            return;
        IpSummary const s = IpSummary::of(ip, size);
        if (!s.version)
            return;
        l += s.version == 4 ? ": IP " : ": IP6 ";
        l += s.src;
        if (s.ports) {
            l += '.';
            appendNumber(l, s.srcPort);
        }
        l += " > ";
        l += s.dst;
        if (s.ports) {
            l += '.';
            appendNumber(l, s.dstPort);
        }
        l += ": ";
        unsigned length = s.ipPayload;
        if (s.ports && s.protocol == 17) {
            l += "UDP";
            length = s.udpLength >= 8 ? s.udpLength - 8 : 0;
        } else if (s.ports) {
            l += "TCP";
            length = s.tcpPayload;
        } else {
            l += "protocol ";
            appendNumber(l, s.protocol);
            if (s.fragment)
                l += " fragment";
        }
        l += ", length ";
        appendNumber(l, length);
    }

    bool epochTime_;
    std::string line_;
};

} // namespace dvbdec

#endif
