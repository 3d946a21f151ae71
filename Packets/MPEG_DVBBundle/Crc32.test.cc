// SPDX-License-Identifier: BSD-2-Clause
#include "Packets/MPEG_DVBBundle/Crc32.hh"

#include <string>
#include <vector>
#include <gtest/gtest.h>

using velk::crc32Mpeg2;

namespace {

std::uint32_t crcOf(std::string const & s)
{
    return crc32Mpeg2(reinterpret_cast<std::uint8_t const *>(s.data()), s.size());
}

/// The CRC bit by bit, as the standard defines it.
std::uint32_t bitwise(std::uint8_t const * p, std::size_t n, std::uint32_t crc = 0xFFFFFFFFu)
{
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= std::uint32_t(p[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

} // namespace

TEST(Crc32Mpeg2, EveryLengthAndAlignmentAgreesWithTheBitwiseCrc)
{
    // Lengths on both sides of the eight-byte steps and of the 16 and
    // 64-byte blocks of the folding, from every alignment, and a whole
    // section's length.
    std::vector<std::uint8_t> data(4200);
    std::uint32_t x = 12345;
    for (std::uint8_t & b : data) {
        x = x * 1103515245u + 12345u;
        b = std::uint8_t(x >> 16);
    }
    for (std::size_t offset = 0; offset < 8; ++offset)
        for (std::size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 100, 127, 128, 129, 143, 191,
                              192, 255, 1360, 1361, 4096}) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << ", " << n << " bytes");
            EXPECT_EQ(crc32Mpeg2(data.data() + offset, n), bitwise(data.data() + offset, n));
            EXPECT_EQ(crc32Mpeg2(data.data() + offset, n, 0x12345678u),
                      bitwise(data.data() + offset, n, 0x12345678u));
        }
}

TEST(Crc32Mpeg2, KnownValues)
{
    // The standard check value of CRC-32/MPEG-2, and the empty input.
    EXPECT_EQ(crcOf("123456789"), 0x0376E6E7u);
    EXPECT_EQ(crcOf(""), 0xFFFFFFFFu);
}

TEST(Crc32Mpeg2, SectionWithItsCrcChecksToZero)
{
    // A real PAT section: transport_stream_id 1, program 1 on PID 0x1000.
    std::vector<std::uint8_t> pat = {0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00,
                                     0x00, 0x01, 0xF0, 0x00};
    std::uint32_t crc = crc32Mpeg2(pat.data(), pat.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        pat.push_back(std::uint8_t(crc >> shift));
    EXPECT_EQ(crc32Mpeg2(pat.data(), pat.size()), 0u);
    pat[5] ^= 0x01;
    EXPECT_NE(crc32Mpeg2(pat.data(), pat.size()), 0u);
}

TEST(Crc32Mpeg2, RunsInPieces)
{
    std::string const s = "datagram section";
    std::uint32_t part = crcOf(s.substr(0, 5));
    auto const * rest = reinterpret_cast<std::uint8_t const *>(s.data() + 5);
    EXPECT_EQ(crc32Mpeg2(rest, s.size() - 5, part), crcOf(s));
}
