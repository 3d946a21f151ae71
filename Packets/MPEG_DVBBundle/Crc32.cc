// SPDX-License-Identifier: BSD-2-Clause
#include "Packets/MPEG_DVBBundle/Crc32.hh"

#include <array>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VELK_CRC32_CLMUL 1
#endif

namespace velk {

namespace {

constexpr std::uint32_t polynomial = 0x04C11DB7u;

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
            c = (c & 0x80000000u) ? (c << 1) ^ polynomial : c << 1;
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
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::uint32_t sliced(std::uint8_t const * data, std::size_t size, std::uint32_t crc)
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

#ifdef VELK_CRC32_CLMUL

/// x^n mod the polynomial.
constexpr std::uint64_t xPowerMod(unsigned n)
{
    std::uint32_t v = 1;
    for (unsigned i = 0; i < n; ++i)
        v = (v & 0x80000000u) ? (v << 1) ^ polynomial : v << 1;
    return v;
}

/// x^64 divided by the polynomial (with its x^32 term), the remainder dropped.
constexpr std::uint64_t barrettQuotient()
{
    unsigned __int128 rest = static_cast<unsigned __int128>(1) << 64;
    unsigned __int128 const divisor = (std::uint64_t(1) << 32) | polynomial;
    std::uint64_t q = 0;
    for (int i = 64; i >= 32; --i)
        if ((rest >> i) & 1) {
            q |= std::uint64_t(1) << (i - 32);
            rest ^= divisor << (i - 32);
        }
    return q;
}

__attribute__((target("pclmul")))
inline std::uint64_t clmul(std::uint64_t a, std::uint64_t b)
{
    return std::uint64_t(
        _mm_cvtsi128_si64(_mm_clmulepi64_si128(_mm_cvtsi64_si128(std::int64_t(a)),
                                               _mm_cvtsi64_si128(std::int64_t(b)), 0x00)));
}

// Folding with carry-less multiplication: the message is taken 16 bytes at
// a time as a polynomial of degree below 128 (its first bit the highest),
// and a value A kept so far, congruent to the message read so far, moves
// on by n bits as A = H x^64 + L  ->  H (x^(n+64) mod P) + L (x^n mod P),
// plus the next bytes. Four such values, for the four 16-byte lanes of 64
// bytes, move on by 512 bits at a time with independent multiplications;
// they are then folded into one by 128 bits each. At the end the CRC of
// A's 16 bytes from a zero register, (A x^32) mod P, is the message's; the
// bytes after the last whole 16 follow by table.
__attribute__((target("pclmul,ssse3")))
inline __m128i reversed(__m128i a)
{
    return _mm_shuffle_epi8(a, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

__attribute__((target("pclmul,ssse3")))
inline __m128i load(std::uint8_t const * p)
{
    return reversed(_mm_loadu_si128(reinterpret_cast<__m128i const *>(p)));
}

__attribute__((target("pclmul,ssse3")))
inline __m128i fold(__m128i a, __m128i k, __m128i next)
{
    __m128i const h = _mm_clmulepi64_si128(a, k, 0x11);
    __m128i const l = _mm_clmulepi64_si128(a, k, 0x00);
    return _mm_xor_si128(_mm_xor_si128(h, l), next);
}

__attribute__((target("pclmul,ssse3")))
std::uint32_t folded(std::uint8_t const * data, std::size_t size, std::uint32_t crc)
{
    __m128i const by128 =
        _mm_set_epi64x(std::int64_t(xPowerMod(192)), std::int64_t(xPowerMod(128)));
    __m128i a = _mm_xor_si128(load(data), _mm_set_epi32(int(crc), 0, 0, 0));
    if (size >= 128) {
        __m128i const by512 =
            _mm_set_epi64x(std::int64_t(xPowerMod(576)), std::int64_t(xPowerMod(512)));
        __m128i b = load(data + 16), c = load(data + 32), d = load(data + 48);
        data += 64;
        size -= 64;
        for (; size >= 64; size -= 64, data += 64) {
            a = fold(a, by512, load(data));
            b = fold(b, by512, load(data + 16));
            c = fold(c, by512, load(data + 32));
            d = fold(d, by512, load(data + 48));
        }
        a = fold(fold(fold(a, by128, b), by128, c), by128, d);
    } else {
        data += 16;
        size -= 16;
    }
    for (; size >= 16; size -= 16, data += 16)
        a = fold(a, by128, load(data));
    // (A x^32) mod P: A x^32 = H x^96 + L x^32 becomes H (x^96 mod P) + L x^32,
    // below x^96; its top 32 bits times (x^64 mod P) bring it below x^64; and
    // the quotient of that by P comes from x^64 / P (Barrett).
    __m128i const k = _mm_set_epi64x(std::int64_t(xPowerMod(64)), std::int64_t(xPowerMod(96)));
    __m128i b = _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x01),
                              _mm_slli_si128(_mm_move_epi64(a), 4));
    b = _mm_xor_si128(_mm_clmulepi64_si128(b, k, 0x11), _mm_move_epi64(b));
    std::uint64_t const c = std::uint64_t(_mm_cvtsi128_si64(b));
    std::uint64_t const q = clmul(c >> 32, barrettQuotient()) >> 32;
    crc = std::uint32_t(c ^ clmul(q, (std::uint64_t(1) << 32) | polynomial));
    return size ? sliced(data, size, crc) : crc;
}

bool const haveClmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");

#endif

} // namespace

std::uint32_t crc32Mpeg2(std::uint8_t const * data, std::size_t size, std::uint32_t crc)
{
#ifdef VELK_CRC32_CLMUL
    // Below a few blocks the tables are as quick.
    if (size >= 64 && haveClmul)
        return folded(data, size, crc);
#endif
    return sliced(data, size, crc);
}

} // namespace velk
