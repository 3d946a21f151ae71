#include "Packets/MPEG_DVBBundle/Crc32.hh"

#include <array>
#include <cstring>

namespace velk {

namespace {

// Slicing by eight: tables[k][b] is the CRC of byte b followed by k zero
// bytes, so eight bytes are folded in with eight independent lookups
// instead of eight dependent ones. The demultiplexer checks every section
// it delivers; byte at a time the check cost it more than the rest of its
// work together.
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables makeTables()
{
    Tables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        t[0][i] = c;
    }
    for (std::size_t k = 1; k < 8; ++k)
        for (std::uint32_t i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
    return t;
}

constexpr Tables tables = makeTables();

inline std::uint32_t bigEndian32(std::uint8_t const * p)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
#else
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
#endif
}

} // namespace

std::uint32_t crc32Mpeg2(std::uint8_t const * data, std::size_t size, std::uint32_t crc)
{
    for (; size >= 8; size -= 8, data += 8) {
        std::uint32_t const a = crc ^ bigEndian32(data);
        std::uint32_t const b = bigEndian32(data + 4);
        crc = tables[7][a >> 24] ^ tables[6][(a >> 16) & 0xFFu] ^ tables[5][(a >> 8) & 0xFFu] ^
              tables[4][a & 0xFFu] ^ tables[3][b >> 24] ^ tables[2][(b >> 16) & 0xFFu] ^
              tables[1][(b >> 8) & 0xFFu] ^ tables[0][b & 0xFFu];
    }
    for (; size > 0; --size, ++data)
        crc = (crc << 8) ^ tables[0][((crc >> 24) ^ *data) & 0xFFu];
    return crc;
}

} // namespace velk
