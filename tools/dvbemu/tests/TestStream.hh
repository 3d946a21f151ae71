// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_TOOLS_DVBEMU_TESTS_TESTSTREAM_HH
#define VELK_TOOLS_DVBEMU_TESTS_TESTSTREAM_HH

#include <cstdint>
#include <string>
#include <vector>
#include <sys/ioctl.h>
#include <linux/dvb/dmx.h>

// Builders of sections and TS packets for the emulator's tests.
namespace velk::dvbemu::test {

using Bytes = std::vector<std::uint8_t>;

/// A section of `tableId` whose bytes from offset 3 on are `body`; with
/// `syntax` the section_syntax_indicator is set and a CRC-32 appended.
Bytes section(std::uint8_t tableId, Bytes const & body, bool syntax = true);
/// A section of exactly `size` bytes (at least 7 with syntax), body bytes
/// counting up from `seed`.
Bytes sectionOfSize(std::uint8_t tableId, std::size_t size, std::uint8_t seed = 0,
                    bool syntax = true);
/// Same section with its CRC broken.
Bytes badCrc(Bytes section);

/// One TS packet; the payload (at most 184 bytes, or 183 with `pusi`
/// counting the pointer field the caller includes) is padded with 0xFF.
Bytes tsPacket(std::uint16_t pid, bool pusi, std::uint8_t cc, Bytes const & payload);

/// Packs sections into TS packets of one PID, as a multiplexer would:
/// with `pack` several sections share a packet, otherwise every section
/// starts a packet of its own and the rest is stuffed.
class Packetizer
{
public:
    explicit Packetizer(std::uint16_t pid, std::uint8_t cc = 0) : pid_(pid), cc_(cc) {}
    Bytes packets(std::vector<Bytes> const & sections, bool pack = true);
    std::uint8_t cc() const { return cc_; }

private:
    std::uint16_t pid_;
    std::uint8_t cc_;
};

Bytes concat(std::vector<Bytes> const & parts);

/// A section filter on `pid` for one table id (mask 0xFF), as the section
/// sniffer sets it with `flags` DMX_CHECK_CRC | DMX_IMMEDIATE_START.
dmx_sct_filter_params sectionFilter(std::uint16_t pid, std::uint8_t tableId,
                                    std::uint32_t flags = DMX_IMMEDIATE_START);
/// A started PES filter sending the packets of `pid` to `output`.
dmx_pes_filter_params pesFilter(std::uint16_t pid, dmx_output output = DMX_OUT_TS_TAP);

/// The sections a tsgen manifest says a receiver delivers, in hex.
std::vector<std::string> deliveredInManifest(std::string const & manifest);
std::string toHex(Bytes const & bytes);

} // namespace velk::dvbemu::test

#endif
