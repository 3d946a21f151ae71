#ifndef VELK_EXAMPLES_DVBDEC_PCAPWRITER_HH
#define VELK_EXAMPLES_DVBDEC_PCAPWRITER_HH

// The datagrams of MPE sections as a pcap file (written by libpcap) that
// Wireshark and tcpdump decode: link type DLT_RAW, each record one IP
// datagram with the time its last section was read.
//
// - A datagram split over several sections (section_number 0 to
//   last_section_number, one MAC address) is written once it is complete;
//   one with a section missing is dropped.
// - With LLC_SNAP_flag set the datagram starts with an LLC/SNAP header
//   (AA AA 03, OUI, EtherType). It is removed for IPv4 and IPv6; other
//   EtherTypes carry no IP datagram and are not written.
// - A section too short for its 12-byte header and 4-byte CRC is skipped.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pcap/pcap.h>
#include <string>
#include <sys/time.h>

#include "Examples/DVBdec/Output.hh"
#include "Utils/Exception.hh"

namespace dvbdec {

class PcapWriter
{
public:
    /// Writes to `path`, "-" for standard output; `stopFd` as for Output.
    PcapWriter(std::string const & path, int stopFd)
        : file_(path, stopFd), stream_(nullptr), pcap_(nullptr), dumper_(nullptr), written_(0),
          partial_(false), nextSection_(0), lastSection_(0), llcSnap_(false)
    {
        cookie_io_functions_t io = {nullptr, &PcapWriter::cookieWrite, nullptr, nullptr};
        stream_ = ::fopencookie(&file_.output(), "w", io);
        if (!stream_)
            fail(errno);
        // Output buffers already: every fwrite goes straight to it.
        std::setvbuf(stream_, nullptr, _IONBF, 0);
        pcap_ = ::pcap_open_dead(DLT_RAW, maxDatagram);
        if (!pcap_)
            fail(ENOMEM);
        dumper_ = ::pcap_dump_fopen(pcap_, stream_);
        if (!dumper_)
            fail(file_.output().error() ? file_.output().error() : EIO);
        file_.check();
    }

    ~PcapWriter() { release(); }

    PcapWriter(PcapWriter const &) = delete;
    PcapWriter & operator=(PcapWriter const &) = delete;

    /// One section as read from the demultiplexer at `when`.
    void section(unsigned char const * s, std::size_t n, timeval const & when)
    {
        if (n < 16)
            return;
        unsigned char const * payload = s + 12;
        std::size_t const size = n - 16;
        unsigned const number = s[6];
        unsigned const last = s[7];
        unsigned char const mac[6] = {s[3], s[4], s[8], s[9], s[10], s[11]};
        if (number == 0 && last == 0) {
            partial_ = false;
            datagram(payload, size, (s[5] & 0x02) != 0, when);
            return;
        }
        if (number == 0) {
            partial_ = true;
            datagram_.assign(reinterpret_cast<char const *>(payload), size);
            std::memcpy(mac_, mac, sizeof(mac_));
            nextSection_ = 1;
            lastSection_ = last;
            llcSnap_ = (s[5] & 0x02) != 0;
            return;
        }
        if (!partial_ || number != nextSection_ || last != lastSection_
            || std::memcmp(mac, mac_, sizeof(mac_)) != 0) {
            partial_ = false;   // a section is missing: the datagram is lost
            return;
        }
        datagram_.append(reinterpret_cast<char const *>(payload), size);
        if (number < last) {
            ++nextSection_;
            return;
        }
        partial_ = false;
        datagram(reinterpret_cast<unsigned char const *>(datagram_.data()), datagram_.size(),
                 llcSnap_, when);
    }

    /// Writes out what is buffered; throws when the file could not be written.
    void flush() { file_.flush(); }

    unsigned long datagrams() const { return written_; }

private:
    static constexpr int maxDatagram = 65535;

    void datagram(unsigned char const * p, std::size_t n, bool llcSnap, timeval const & when)
    {
        if (llcSnap) {
            static unsigned char const llc[] = {0xAA, 0xAA, 0x03};
            if (n < 8 || std::memcmp(p, llc, 3) != 0)
                return;
            unsigned const etherType = unsigned(p[6]) << 8 | p[7];
            if (etherType != 0x0800 && etherType != 0x86DD)
                return;
            p += 8;
            n -= 8;
        }
        if (n == 0)
            return;
        pcap_pkthdr h;
        h.ts = when;
        h.len = bpf_u_int32(n);
        h.caplen = bpf_u_int32(n < std::size_t(maxDatagram) ? n : maxDatagram);
        ::pcap_dump(reinterpret_cast<u_char *>(dumper_), &h, p);
        ++written_;
        file_.check();
    }

    void release()
    {
        if (dumper_)
            ::pcap_dump_close(dumper_);  // closes stream_ too
        else if (stream_)
            std::fclose(stream_);
        dumper_ = nullptr;
        stream_ = nullptr;
        if (pcap_)
            ::pcap_close(pcap_);
        pcap_ = nullptr;
    }

    [[noreturn]] void fail(int err)
    {
        release();
        throw velk::SystemException(err);
    }

    static ssize_t cookieWrite(void * cookie, char const * buf, size_t size)
    {
        Output & out = *static_cast<Output *>(cookie);
        out.put(buf, size);
        if (out.ended()) {
            errno = out.error() ? out.error() : EPIPE;
            return -1;
        }
        return ssize_t(size);
    }

    FileOutput file_;
    FILE * stream_;
    pcap_t * pcap_;
    pcap_dumper_t * dumper_;
    unsigned long written_;

    // A datagram being put together from its sections.
    std::string datagram_;
    bool partial_;
    unsigned nextSection_;
    unsigned lastSection_;
    bool llcSnap_;
    unsigned char mac_[6];
};

} // namespace dvbdec

#endif
