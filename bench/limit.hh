// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_BENCH_LIMIT_HH
#define VELK_BENCH_LIMIT_HH

// The limit formatter: the sniffer's exact output (datagram section header
// lines and hex dump rows) from precomputed tables straight into the output
// buffer, each output byte stored once (a table entry is copied whole, its
// last byte overwritten by the next entry where they overlap), no streams.
// It is the floor the program's output path is measured against, and the
// benchmarks check the program's text against it byte for byte.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bench {
namespace limit {

struct Tables
{
    char hex2[256][2];       // two lower-case hex digits
    char hex3[256][4];       // ' ', two hex digits, ' ': one byte of a row
    char shown[256];         // the character column: 32 to 125 as they are, '.' otherwise
    char rowStart[256][8];   // "  " + the four-digit offset 16 * i + "  "
    char hexNl[256][4];      // the byte in hex without leading zero, then '\n'
    unsigned char hexNlLen[256];
    char dec2[100][2];       // two decimal digits

    constexpr Tables()
        : hex2(), hex3(), shown(), rowStart(), hexNl(), hexNlLen(), dec2()
    {
        char const * digits = "0123456789abcdef";
        for (int b = 0; b < 256; ++b) {
            hex2[b][0] = digits[b >> 4];
            hex2[b][1] = digits[b & 15];
            hex3[b][0] = ' ';
            hex3[b][1] = hex2[b][0];
            hex3[b][2] = hex2[b][1];
            hex3[b][3] = ' ';
            shown[b] = b >= 32 && b <= 125 ? char(b) : '.';
            unsigned const off = unsigned(b) * 16;
            rowStart[b][0] = rowStart[b][1] = ' ';
            for (int k = 0; k < 4; ++k)
                rowStart[b][2 + k] = digits[off >> (12 - 4 * k) & 15];
            rowStart[b][6] = rowStart[b][7] = ' ';
            int n = 0;
            if (b >= 16)
                hexNl[b][n++] = digits[b >> 4];
            hexNl[b][n++] = digits[b & 15];
            hexNl[b][n++] = '\n';
            hexNlLen[b] = (unsigned char)n;
        }
        for (int d = 0; d < 100; ++d) {
            dec2[d][0] = char('0' + d / 10);
            dec2[d][1] = char('0' + d % 10);
        }
    }
};

inline constexpr Tables tables{};

/// The longest text one hex dump row can take (offsets up to 8 digits).
constexpr std::size_t maxRow = 2 + 8 + 1 + 49 + 2 + 17 + 1;

/// A row of 16 bytes with a four-digit offset.
constexpr std::size_t fullRow = 2 + 4 + 1 + 49 + 2 + 17 + 1;

/// The longest header dump, with room to spare.
constexpr std::size_t maxHeader = 640;

template <std::size_t N>
inline char * text(char * p, char const (&s)[N])
{
    std::memcpy(p, s, N - 1);
    return p + N - 1;
}

/// `v` in hex without leading zeros, for offsets past the row table.
inline char * hex(char * p, std::uint32_t v)
{
    char tmp[8];
    int n = 0;
    do {
        tmp[n++] = "0123456789abcdef"[v & 15];
        v >>= 4;
    } while (v);
    while (n)
        *p++ = tmp[--n];
    return p;
}

/// `v` in decimal, two digits per table entry.
inline char * dec(char * p, std::uint32_t v)
{
    char tmp[10];
    char * e = tmp + sizeof(tmp);
    char * q = e;
    while (v >= 100) {
        q -= 2;
        std::memcpy(q, tables.dec2[v % 100], 2);
        v /= 100;
    }
    if (v >= 10) {
        q -= 2;
        std::memcpy(q, tables.dec2[v], 2);
    } else {
        *--q = char('0' + v);
    }
    std::memcpy(p, q, std::size_t(e - q));
    return p + (e - q);
}

/// A byte in hex without leading zero and the line's end.
inline char * hexLine(char * p, unsigned char b)
{
    std::memcpy(p, tables.hexNl[b], 4);
    return p + tables.hexNlLen[b];
}

inline char * digitLine(char * p, unsigned d)
{
    p[0] = char('0' + d);
    p[1] = '\n';
    return p + 2;
}

/// The datagram section header dump of `s` (at least 12 bytes; the CRC
/// is the last four of `size`).
inline char * datagramHeader(char * p, unsigned char const * s, std::size_t size)
{
    unsigned char const * c = s + size - 4;
    std::uint32_t crc = std::uint32_t(c[0]) << 24 | std::uint32_t(c[1]) << 16 |
                        std::uint32_t(c[2]) << 8 | c[3];
    p = text(p, "Datagram Section (MPE):\n  table_id: 0x");
    p = hexLine(p, s[0]);
    p = text(p, "  section_syntax_indicator: ");
    p = digitLine(p, s[1] >> 7);
    p = text(p, "  private_indicator: ");
    p = digitLine(p, s[1] >> 6 & 1);
    p = text(p, "  reserved_1: ");
    p = digitLine(p, s[1] >> 4 & 3);
    p = text(p, "  section_length: ");
    p = dec(p, (s[1] & 15u) << 8 | s[2]);
    p = text(p, "\n  MAC_address_6: ");
    p = hexLine(p, s[3]);
    p = text(p, "  MAC_address_5: ");
    p = hexLine(p, s[4]);
    p = text(p, "  reserved_2: ");
    p = digitLine(p, s[5] >> 6);
    p = text(p, "  payload_scrambling_control: ");
    p = digitLine(p, s[5] >> 4 & 3);
    p = text(p, "  address_scrambling_control: ");
    p = digitLine(p, s[5] >> 2 & 3);
    p = text(p, "  LLC_SNAP_flag: ");
    p = digitLine(p, s[5] >> 1 & 1);
    p = text(p, "  current_next_indicator: ");
    p = digitLine(p, s[5] & 1);
    p = text(p, "  section_number: ");
    p = hexLine(p, s[6]);
    p = text(p, "  last_section_number: ");
    p = hexLine(p, s[7]);
    p = text(p, "  MAC_address_4: ");
    p = hexLine(p, s[8]);
    p = text(p, "  MAC_address_3: ");
    p = hexLine(p, s[9]);
    p = text(p, "  MAC_address_2: ");
    p = hexLine(p, s[10]);
    p = text(p, "  MAC_address_1: ");
    p = hexLine(p, s[11]);
    p = text(p, "  CRC: ");
    p = dec(p, crc);
    *p++ = '\n';
    return p;
}

/// A row of 16 bytes at `offset` (a multiple of 16 below 0x1000): every
/// store at a fixed place, each of 4 bytes of the hex columns overlapping
/// the next by one. Writes fullRow bytes. (A local copy of the row's bytes,
/// to load each once for both columns, costs more than it saves: g++ keeps
/// it in a vector register and takes the bytes out one by one.)
inline char * fullRowAt(char * p, std::uint32_t offset, unsigned char const * b)
{
    std::memcpy(p, tables.rowStart[offset >> 4], 8);
    char * h = p + 7;
#pragma GCC unroll 8
    for (unsigned j = 0; j < 8; ++j)
        std::memcpy(h + 3 * j, tables.hex3[b[j]], 4);
#pragma GCC unroll 8
    for (unsigned j = 8; j < 16; ++j)
        std::memcpy(h + 3 * j + 1, tables.hex3[b[j]], 4);
    p[57] = ' ';
    char * a = p + 58;
#pragma GCC unroll 8
    for (unsigned j = 0; j < 8; ++j)
        a[j] = tables.shown[b[j]];
    a[8] = ' ';
#pragma GCC unroll 8
    for (unsigned j = 8; j < 16; ++j)
        a[j + 1] = tables.shown[b[j]];
    p[fullRow - 1] = '\n';
    return p + fullRow;
}

/// One hex dump row of `n` bytes (1 to 16) at `offset`, any offset.
inline char * hexRow(char * p, std::uint32_t offset, unsigned char const * b, unsigned n)
{
    if (n == 16 && offset < 0x1000)
        return fullRowAt(p, offset, b);
    *p++ = ' ';
    *p++ = ' ';
    if (offset < 0x10000) {
        std::memcpy(p, tables.hex2[offset >> 8], 2);
        std::memcpy(p + 2, tables.hex2[offset & 255], 2);
        p += 4;
    } else {
        p = hex(p, offset);
    }
    *p++ = ' ';
    // The hex columns, filled out to full width so that the character
    // column stays where a full row has it.
    char * h = p;
    for (unsigned j = 0; j < n; ++j)
        std::memcpy(h + 3 * j + (j >= 8), tables.hex3[b[j]], 4);
    unsigned const used = 3 * n + (n > 8);
    std::memset(h + used, ' ', 49 + 2 - used);
    p += 49 + 2;
    for (unsigned j = 0; j < n; ++j) {
        if (j == 8)
            *p++ = ' ';
        *p++ = tables.shown[b[j]];
    }
    *p++ = '\n';
    return p;
}

/// Hex dump rows of `n` bytes; the first row starts at `offset`.
inline char * hexRows(char * p, unsigned char const * b, std::size_t n, std::uint32_t offset = 0)
{
    for (; n >= 16 && offset < 0x1000; n -= 16, b += 16, offset += 16)
        p = fullRowAt(p, offset, b);
    for (; n >= 16; n -= 16, b += 16, offset += 16)
        p = hexRow(p, offset, b, 16);
    if (n)
        p = hexRow(p, offset, b, unsigned(n));
    return p;
}

/// Room for the hex dump of `n` bytes (a table entry may reach 3 bytes
/// past a row's end).
constexpr std::size_t hexRowsSize(std::size_t n)
{
    return (n / 16 + 1) * maxRow + 4;
}

/// Room for section() of `size` bytes.
constexpr std::size_t sectionSize(std::size_t size)
{
    return maxHeader + hexRowsSize(size);
}

/// What the sniffer prints for a section of `size` bytes (at least 12):
/// the header, then the hex dump of the datagram, or of the whole section
/// when it carries none.
inline char * section(char * p, unsigned char const * s, std::size_t size)
{
    p = datagramHeader(p, s, size);
    if (size > 16)
        return hexRows(p, s + 12, size - 16);
    return hexRows(p, s, size);
}

} // namespace limit
} // namespace bench

#endif
