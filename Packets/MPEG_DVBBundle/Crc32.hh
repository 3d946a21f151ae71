// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_PACKETS_MPEG_DVBBUNDLE_CRC32_HH
#define VELK_PACKETS_MPEG_DVBBUNDLE_CRC32_HH

#include <cstddef>
#include <cstdint>

namespace velk {

/// CRC-32/MPEG-2 (polynomial 0x04C11DB7, initial value 0xFFFFFFFF, no
/// reflection, no final xor), the checksum of PSI and DSM-CC sections
/// (ISO/IEC 13818-1 annex A). Run over a whole section including its CRC
/// field, a correct section gives 0.
std::uint32_t crc32Mpeg2(std::uint8_t const * data, std::size_t size,
                         std::uint32_t crc = 0xFFFFFFFFu);

} // namespace velk

#endif
