// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_PACKETS_MPEG_DVBBUNDLE_TSDEMUX_HH
#define VELK_PACKETS_MPEG_DVBBUNDLE_TSDEMUX_HH

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>
#include <sys/ioctl.h>
#include <linux/dvb/dmx.h>

namespace velk {

/// An MPEG transport stream packet (ISO/IEC 13818-1, 2.4.3).
constexpr std::size_t tsPacketSize = 188;
/// The largest section: 3 header bytes and a section_length of 4093.
constexpr std::size_t tsMaxSectionSize = 4096;

inline std::uint16_t tsPid(std::uint8_t const * packet)
{
    return std::uint16_t(((packet[1] & 0x1F) << 8) | packet[2]);
}
/// Payload bytes of a TS packet, 0 when it has none or its adaptation
/// field is corrupt (2.4.3.2).
inline std::size_t tsPayloadSize(std::uint8_t const * packet);

/// Reassembles the sections of one PID from its TS packets as the Linux
/// kernel's software demux does: the pointer field of a packet with
/// payload_unit_start_indicator ends the section in progress and starts
/// the next; several sections may share a packet; a header that cannot be
/// a section (0xFF stuffing, a length past 4096) ends the scan until the
/// next unit start; a continuity error drops the section in progress and
/// everything up to the next unit start.
class TSSectionAssembler
{
public:
    using Sink = std::function<void(std::uint8_t const * section, std::size_t size)>;

    /// Forgets any section in progress and waits for a unit start.
    void reset();
    /// One 188-byte TS packet of this assembler's PID; `sink` is called as
    /// a Sink for each section it completes.
    template <class SectionSink>
    void packet(std::uint8_t const * ts, SectionSink const & sink);
    /// Bytes held towards sections not yet complete: at most this many plus
    /// one packet's payload can complete with the next packet.
    std::size_t pending() const { return fill_ - start_; }

private:
    void newSection();
    /// False for a packet that carries no section bytes: `payload` and
    /// `count` are its payload, and the continuity check is done.
    bool payloadOf(std::uint8_t const * ts, std::uint8_t const *& payload, std::size_t & count);
    template <class SectionSink>
    void copy(std::uint8_t const * data, std::size_t n, SectionSink const & sink);

    std::uint8_t buf_[tsMaxSectionSize + tsPacketSize];
    std::size_t fill_ = 0;   // bytes in buf_
    std::size_t start_ = 0;  // start of the first section not yet delivered
    std::size_t next_ = 0;   // no section completes before fill_ reaches this
    bool unitStartSeen_ = false;
    int cc_ = -1;            // continuity counter of the last packet, -1 before the first
};

/// A software demultiplexer: transport stream bytes in, in pieces of any
/// size, and out of it whole sections through section filters and TS
/// packets or their payloads through packet filters, with the rules of the
/// Linux kernel's DVB demux (dvb_demux.c) that the DVB device handles read:
///
/// - A section filter compares section byte 0 with filter byte 0 and
///   section bytes 3 to 17 with filter bytes 1 to 15 (the two
///   section_length bytes are skipped); bits of `mask` without a `mode` bit
///   must be equal, and where bits of `mask` carry a `mode` bit at least one
///   of them must differ. A section that ends before a byte the mask covers
///   does not match.
/// - The first section filter of a PID decides whether that PID's sections
///   are CRC-checked (DMX_CHECK_CRC); only sections whose
///   section_syntax_indicator is set carry a CRC. A section that fails goes
///   to no filter.
/// - Adding or removing a section filter restarts the reassembly of its
///   PID, which then waits for the next unit start.
///
/// The packet size is found from the sync bytes (`Framing::Detect`: five
/// sync bytes in a row 188 or 204 bytes apart; the 16 Reed-Solomon bytes
/// of 204-byte packets are dropped). A packet is then taken when the next
/// one follows it, so the last packet of a feed() waits for the next byte
/// or end(); where the next does not follow, sync is searched for the same
/// way, and the packet before counts as whole when the next packet found
/// starts a packet's length or more after it. With a fixed size the search
/// is the kernel's own (dvb_dmx_swfilter): from a byte that is not a sync
/// byte to the next 0x47, backing up one packet when that also holds one,
/// and every packet is taken at once. Filters are called from inside
/// feed() and end(); they may add and remove filters there.
class TSDemux
{
public:
    using FilterId = unsigned;
    /// One whole section.
    using SectionSink = std::function<void(std::uint8_t const * section, std::size_t size)>;
    /// A section that matched but failed its CRC, or a packet filter's data.
    using DataSink = std::function<void(std::uint8_t const * data, std::size_t size)>;
    /// Sync found again after `skipped` bytes that were not packets.
    using ResyncSink = std::function<void(std::uint64_t skipped)>;

    enum class Framing { Detect, Packets188, Packets204 };
    /// What a packet filter passes on: the whole 188-byte packet, or its
    /// payload (the whole packet for `allPids`, as the kernel does).
    enum class Output { Packet, Payload };
    /// A packet filter on this PID takes every packet.
    static constexpr std::uint16_t allPids = 0x2000;
    /// Bytes searched for a first packet before the stream is taken for
    /// something else.
    static constexpr std::size_t syncSearchLimit = 8192;

    struct Stats
    {
        std::uint64_t bytes = 0;           // fed in
        std::uint64_t packets = 0;         // demultiplexed
        std::uint64_t skippedBytes = 0;    // dropped while looking for sync
        std::uint64_t resyncs = 0;         // sync found again after lost bytes
        std::uint64_t truncatedBytes = 0;  // of a partial final packet, at end()
    };

    explicit TSDemux(Framing framing = Framing::Detect);
    ~TSDemux();
    TSDemux(TSDemux const &) = delete;
    TSDemux & operator=(TSDemux const &) = delete;

    /// Sections of `params.pid` that match `params.filter`, CRC-checked by
    /// `params.flags & DMX_CHECK_CRC` (see above); `crcError`, when given,
    /// gets those a failed CRC kept back. Timeouts and DMX_ONESHOT are the
    /// reader's business. Throws std::invalid_argument for a PID past 0x1FFF.
    FilterId addSectionFilter(dmx_sct_filter_params const & params, SectionSink sink,
                              DataSink crcError = {});
    /// Packets of `pid` (0 to 0x1FFF, or `allPids`); packets without
    /// payload are not passed on as payload.
    FilterId addPacketFilter(std::uint16_t pid, Output output, DataSink sink);
    /// Unknown ids are ignored.
    void removeFilter(FilterId id);

    /// Transport stream bytes, in pieces of any size and alignment.
    void feed(std::uint8_t const * data, std::size_t size);
    /// The stream has ended: what is left is searched to its end, and a
    /// partial final packet is dropped and counted.
    void end();
    /// Called when sync is found again after bytes that were not packets,
    /// with their number (also for garbage at the start).
    void onResync(ResyncSink sink) { resync_ = std::move(sink); }

    /// 188 or 204 once known, else 0.
    std::size_t packetSize() const { return size_; }
    /// No search for sync is under way: at most one packet's bytes are
    /// held back, so n bytes fed complete at most n / 188 + 1 packets.
    bool inSync() const { return framing_ != Framing::Detect || locked_; }
    Stats const & stats() const { return stats_; }
    /// No packet in the first `syncSearchLimit` bytes, or in a shorter
    /// stream that has ended.
    bool notTransportStream() const;
    /// Bytes of `pid` held towards sections not yet complete.
    std::size_t pendingSectionBytes(std::uint16_t pid) const;

private:
    struct Filter;
    struct SectionFeed;
    struct Route;

    void feedFixed(std::uint8_t const * data, std::size_t size);
    void feedDetect(std::uint8_t const * data, std::size_t size);
    std::size_t runLocked(std::uint8_t const * data, std::size_t size);
    std::size_t drain(bool atEnd);
    void packet(std::uint8_t const * ts);
    [[gnu::noinline]] void deliver(std::uint8_t const * ts, Route * r, Route * all);
    void tap(std::uint8_t const * ts, Route * r, Route * all);
    void sizedPacket(std::uint8_t const * p);
    void skipped(std::uint64_t n);
    void synced();
    void section(SectionFeed & feed, std::uint8_t const * data, std::size_t size);
    Route & route(std::uint16_t pid);
    void settle();

    Framing framing_;
    std::size_t size_;
    bool locked_ = false;
    std::vector<std::uint8_t> buf_;    // bytes not yet taken: a partial packet, or the search window
    std::uint8_t tsbuf_[204];          // fixed framing: a packet split over two feeds
    std::uint8_t held_[204];           // a packet whose successor did not follow
    bool hasHeld_ = false;
    std::size_t tsbufFill_ = 0;
    std::uint64_t pendingSkip_ = 0;
    bool ended_ = false;
    Stats stats_;
    ResyncSink resync_;

    std::vector<std::unique_ptr<Filter>> filters_;
    std::vector<std::unique_ptr<Route>> routes_;  // by PID, allPids for the every-PID taps
    FilterId nextId_ = 1;
    unsigned delivering_ = 0;          // nesting of filter calls: changes wait for settle()
    bool unsettled_ = false;
};

} // namespace velk

#include "Packets/MPEG_DVBBundle/TSDemux.cti"

#endif
