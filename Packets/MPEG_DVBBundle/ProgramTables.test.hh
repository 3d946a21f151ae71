// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_PACKETS_MPEG_DVBBUNDLE_PROGRAMTABLES_TEST_HH
#define VELK_PACKETS_MPEG_DVBBUNDLE_PROGRAMTABLES_TEST_HH

// A PAT and a PMT as bytes written out by hand, for the tables' tests.

#include <cstdint>
#include <vector>
#include "Packets/MPEG_DVBBundle/Crc32.hh"

namespace velk {
namespace test {

typedef std::vector<std::uint8_t> Octets;

/// The bytes with their CRC_32 appended.
inline Octets withCrc(Octets s)
{
    std::uint32_t const crc = crc32Mpeg2(s.data(), s.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        s.push_back(std::uint8_t(crc >> shift));
    return s;
}

/// Transport stream 7, version 17: the network on PID 0x10, programs 1
/// and 2 on PIDs 0x100 and 0x1200.
inline Octets patBytes()
{
    return withCrc({0x00, 0xB0, 0x15, 0x00, 0x07, 0xE3, 0x00, 0x00,
                    0x00, 0x00, 0xE0, 0x10,
                    0x00, 0x01, 0xE1, 0x00,
                    0x00, 0x02, 0xF2, 0x00});
}

/// Program 1, PCR on 0x11FF, a maximum bitrate descriptor for the program;
/// a stream of type 0x0D on PID 500 with a stream identifier (component 7)
/// and a data broadcast id descriptor (MPE), and one of type 0x1B on 0x1101
/// without descriptors.
inline Octets pmtBytes()
{
    return withCrc({0x02, 0xB0, 0x23, 0x00, 0x01, 0xC1, 0x00, 0x00,
                    0xF1, 0xFF, 0xF0, 0x05,
                    0x0E, 0x03, 0xC0, 0x00, 0x10,
                    0x0D, 0xE1, 0xF4, 0xF0, 0x07,
                    0x52, 0x01, 0x07,
                    0x66, 0x02, 0x00, 0x05,
                    0x1B, 0xF1, 0x01, 0xF0, 0x00});
}

} // namespace test
} // namespace velk

#endif
