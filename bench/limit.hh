#ifndef VELK_BENCH_LIMIT_HH
#define VELK_BENCH_LIMIT_HH

// The limit formatter: the sniffer's exact output (datagram section header
// lines and hex dump rows) written with tables straight into a char buffer,
// no streams. It is the floor the program's output path is measured
// against, and the benchmarks check the program's text against it byte for
// byte.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bench {
namespace limit {

struct Tables
{
    char hex2[256][2]; // two lower-case hex digits
    char shown[256];   // the character column: 32 to 125 as they are, '.' otherwise

    constexpr Tables() : hex2(), shown()
    {
        for (int b = 0; b < 256; ++b) {
            hex2[b][0] = "0123456789abcdef"[b >> 4];
            hex2[b][1] = "0123456789abcdef"[b & 15];
            shown[b] = b >= 32 && b <= 125 ? char(b) : '.';
        }
    }
};

inline constexpr Tables tables{};

/// The longest text one hex dump row can take (offsets up to 8 digits).
constexpr std::size_t maxRow = 2 + 8 + 1 + 49 + 2 + 17 + 1;

/// The longest header dump, with room to spare.
constexpr std::size_t maxHeader = 640;

inline char * text(char * p, char const * s, std::size_t n)
{
    std::memcpy(p, s, n);
    return p + n;
}

template <std::size_t N>
inline char * text(char * p, char const (&s)[N])
{
    return text(p, s, N - 1);
}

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

inline char * dec(char * p, std::uint32_t v)
{
    char tmp[10];
    int n = 0;
    do {
        tmp[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    while (n)
        *p++ = tmp[--n];
    return p;
}

/// The datagram section header dump of `s` (at least 12 bytes; the CRC
/// is the last four of `size`).
inline char * datagramHeader(char * p, unsigned char const * s, std::size_t size)
{
    unsigned char const * c = s + size - 4;
    std::uint32_t crc = std::uint32_t(c[0]) << 24 | std::uint32_t(c[1]) << 16 |
                        std::uint32_t(c[2]) << 8 | c[3];
    p = text(p, "Datagram Section (MPE):\n  table_id: 0x");
    p = hex(p, s[0]);
    p = text(p, "\n  section_syntax_indicator: ");
    *p++ = char('0' + (s[1] >> 7));
    p = text(p, "\n  private_indicator: ");
    *p++ = char('0' + (s[1] >> 6 & 1));
    p = text(p, "\n  reserved_1: ");
    *p++ = char('0' + (s[1] >> 4 & 3));
    p = text(p, "\n  section_length: ");
    p = dec(p, (s[1] & 15u) << 8 | s[2]);
    p = text(p, "\n  MAC_address_6: ");
    p = hex(p, s[3]);
    p = text(p, "\n  MAC_address_5: ");
    p = hex(p, s[4]);
    p = text(p, "\n  reserved_2: ");
    *p++ = char('0' + (s[5] >> 6));
    p = text(p, "\n  payload_scrambling_control: ");
    *p++ = char('0' + (s[5] >> 4 & 3));
    p = text(p, "\n  address_scrambling_control: ");
    *p++ = char('0' + (s[5] >> 2 & 3));
    p = text(p, "\n  LLC_SNAP_flag: ");
    *p++ = char('0' + (s[5] >> 1 & 1));
    p = text(p, "\n  current_next_indicator: ");
    *p++ = char('0' + (s[5] & 1));
    p = text(p, "\n  section_number: ");
    p = hex(p, s[6]);
    p = text(p, "\n  last_section_number: ");
    p = hex(p, s[7]);
    p = text(p, "\n  MAC_address_4: ");
    p = hex(p, s[8]);
    p = text(p, "\n  MAC_address_3: ");
    p = hex(p, s[9]);
    p = text(p, "\n  MAC_address_2: ");
    p = hex(p, s[10]);
    p = text(p, "\n  MAC_address_1: ");
    p = hex(p, s[11]);
    p = text(p, "\n  CRC: ");
    p = dec(p, crc);
    *p++ = '\n';
    return p;
}

/// One hex dump row of `n` bytes (1 to 16) at `offset`.
inline char * hexRow(char * p, std::uint32_t offset, unsigned char const * b, unsigned n)
{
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
    if (n == 16) {
        for (unsigned j = 0; j < 16; ++j) {
            if (j == 8)
                *p++ = ' ';
            *p++ = ' ';
            std::memcpy(p, tables.hex2[b[j]], 2);
            p += 2;
        }
        *p++ = ' ';
        *p++ = ' ';
        for (unsigned j = 0; j < 16; ++j) {
            if (j == 8)
                *p++ = ' ';
            *p++ = tables.shown[b[j]];
        }
    } else {
        // Fillers keep the character column where a full row has it.
        std::memset(p, ' ', 49 + 2);
        for (unsigned j = 0; j < n; ++j)
            std::memcpy(p + 3 * j + (j >= 8) + 1, tables.hex2[b[j]], 2);
        p += 49 + 2;
        for (unsigned j = 0; j < n; ++j) {
            if (j == 8)
                *p++ = ' ';
            *p++ = tables.shown[b[j]];
        }
    }
    *p++ = '\n';
    return p;
}

/// Hex dump rows of `n` bytes; the first row starts at `offset`.
inline char * hexRows(char * p, unsigned char const * b, std::size_t n, std::uint32_t offset = 0)
{
    for (; n >= 16; n -= 16, b += 16, offset += 16)
        p = hexRow(p, offset, b, 16);
    if (n)
        p = hexRow(p, offset, b, unsigned(n));
    return p;
}

/// Room for the hex dump of `n` bytes.
constexpr std::size_t hexRowsSize(std::size_t n)
{
    return (n / 16 + 1) * maxRow;
}

} // namespace limit
} // namespace bench

#endif
