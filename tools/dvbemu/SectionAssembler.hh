#ifndef VELK_TOOLS_DVBEMU_SECTIONASSEMBLER_HH
#define VELK_TOOLS_DVBEMU_SECTIONASSEMBLER_HH

#include <cstddef>
#include <cstdint>
#include <functional>

namespace velk::dvbemu {

constexpr std::size_t tsPacketSize = 188;
constexpr std::size_t maxSectionSize = 4096;

/// Payload bytes of a TS packet, 0 when it has none or its adaptation
/// field is corrupt (ISO/IEC 13818-1, 2.4.3.2).
std::size_t tsPayloadSize(std::uint8_t const * packet);
inline std::uint16_t tsPid(std::uint8_t const * packet)
{
    return std::uint16_t(((packet[1] & 0x1F) << 8) | packet[2]);
}

/// Reassembles the sections of one PID from its TS packets the way the
/// kernel's software demux does (dvb_dmx_swfilter_section_packet): the
/// pointer field of a packet with payload_unit_start_indicator ends the
/// section in progress and starts the next; several sections may share a
/// packet; a section header that cannot be a section (0xFF stuffing, a
/// length past 4096) ends the scan until the next unit start; a continuity
/// error drops the section in progress and everything up to the next unit
/// start.
class SectionAssembler
{
public:
    using Sink = std::function<void(std::uint8_t const * section, std::size_t size)>;

    /// Forgets any section in progress and waits for a unit start, as a
    /// feed does when filtering (re)starts.
    void reset();
    /// One 188-byte TS packet of this assembler's PID.
    void packet(std::uint8_t const * ts, Sink const & sink);
    /// Bytes held towards sections not yet complete: at most this many plus
    /// one packet's payload can complete with the next packet.
    std::size_t pending() const { return fill_ - start_; }

private:
    void newSection();
    void copy(std::uint8_t const * data, std::size_t n, Sink const & sink);

    std::uint8_t buf_[maxSectionSize + tsPacketSize];
    std::size_t fill_ = 0;   // bytes in buf_
    std::size_t start_ = 0;  // start of the first section not yet delivered
    bool unitStartSeen_ = false;
    int cc_ = -1;            // continuity counter of the last packet, -1 before the first
};

} // namespace velk::dvbemu

#endif
