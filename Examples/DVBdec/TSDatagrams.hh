// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_EXAMPLES_DVBDEC_TSDATAGRAMS_HH
#define VELK_EXAMPLES_DVBDEC_TSDATAGRAMS_HH

// Transport-stream packets out of UDP datagrams, as IPTV and head-ends send
// them: 1 to 7 packets of 188 bytes per datagram, either plain or behind an
// RTP header (RFC 3550, with the MPEG-2 TS payload of RFC 2250). Each
// datagram is told by its first byte: 0x47 is a TS sync byte, an RTP header
// starts with version 2 (0x80 to 0xBF).
//
// RTP numbers its datagrams: a gap is reported as lost datagrams, and a
// datagram that comes early waits, up to `window` of them, for the ones
// before it, so that a reordering on the way reaches the demultiplexer in
// order. One that comes after its place was given up is dropped: its
// packets would run the stream backwards. A new SSRC, or 4 datagrams in
// a row from behind (a sender started again), begins the sequence anew. Plain datagrams carry no number: their losses show as
// continuity-counter errors, which are counted and reported for every PID
// (but for the packets after an RTP gap, which explains them).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace dvbdec {

class TSDatagrams
{
public:
    /// The TS packets of one datagram, a multiple of 188 bytes.
    typedef std::function<void(unsigned char const * data, std::size_t size)> PacketSink;
    /// One line about data lost, for standard error.
    typedef std::function<void(std::string const & what)> LossReport;

    struct Counts
    {
        std::uint64_t datagrams = 0;   // taken, of any kind
        std::uint64_t rtp = 0;         // of them with an RTP header
        std::uint64_t packets = 0;     // TS packets passed on
        std::uint64_t lost = 0;        // datagrams missing from the RTP sequence
        std::uint64_t reordered = 0;   // came after one of a higher number, in time
        std::uint64_t late = 0;        // came after their place was given up, or twice
        std::uint64_t invalid = 0;     // neither TS nor RTP with TS
        std::uint64_t continuity = 0;  // continuity-counter errors of the packets passed on
    };

    TSDatagrams(PacketSink sink, LossReport report, unsigned window = 8);

    void datagram(unsigned char const * data, std::size_t size);
    /// The end of the input: datagrams still waiting for a missing one go on.
    void flush();

    Counts const & counts() const { return counts_; }
    /// Datagrams wait for a missing one.
    bool waiting() const { return !waiting_.empty(); }

private:
    void rtpDatagram(std::uint32_t ssrc, std::uint16_t seq, unsigned char const * data,
                     std::size_t size);
    void deliver(unsigned char const * data, std::size_t size);
    void releaseInOrder();
    void giveUpGap();

    PacketSink sink_;
    LossReport report_;
    unsigned window_;
    Counts counts_;

    bool started_ = false;
    std::uint32_t ssrc_ = 0;
    unsigned behind_ = 0;         // datagrams in a row that came too late
    static unsigned const restartAfter = 4;
    std::uint64_t expected_ = 0;  // the next RTP sequence number, not wrapped
    std::uint64_t highest_ = 0;   // the highest one taken
    std::map<std::uint64_t, std::vector<unsigned char>> waiting_;
    unsigned char lastCC_[8192];  // 0xFF: none seen yet
};

} // namespace dvbdec

#include "Examples/DVBdec/TSDatagrams.cci"

#endif
