// SPDX-License-Identifier: BSD-2-Clause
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

#include "Examples/DVBdec/Datagrams.hh"
#include "Examples/DVBdec/FileOutput.hh"
#include "Utils/Exception.hh"

namespace dvbdec {

class PcapWriter
{
public:
    /// Writes to `path`, "-" for standard output; `stopFd` as for Output.
    PcapWriter(std::string const & path, int stopFd)
        : file_(path, stopFd), stream_(nullptr), pcap_(nullptr), dumper_(nullptr), written_(0)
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
        DatagramAssembler::Result const r = assembler_.section(s, n);
        if (r == DatagramAssembler::Complete || r == DatagramAssembler::LostAndComplete) {
            std::size_t size = assembler_.size();
            if (unsigned char const * ip = ipStart(assembler_.data(), size, assembler_.llcSnap()))
                datagram(ip, size, when);
        }
    }

    /// One whole IP datagram.
    void datagram(unsigned char const * p, std::size_t n, timeval const & when)
    {
        pcap_pkthdr h;
        h.ts = when;
        h.len = bpf_u_int32(n);
        h.caplen = bpf_u_int32(n < std::size_t(maxDatagram) ? n : maxDatagram);
        ::pcap_dump(reinterpret_cast<u_char *>(dumper_), &h, p);
        ++written_;
        file_.check();
    }

    /// Writes out what is buffered; throws when the file could not be written.
    void flush() { file_.flush(); }

    unsigned long datagrams() const { return written_; }

private:
    static constexpr int maxDatagram = 65535;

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

    DatagramAssembler assembler_;
};

} // namespace dvbdec

#endif
