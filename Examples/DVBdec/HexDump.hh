#ifndef VELK_EXAMPLES_DVBDEC_HEXDUMP_HH
#define VELK_EXAMPLES_DVBDEC_HEXDUMP_HH

#include <algorithm>
#include <cstring>
#include <ios>
#include <iterator>
#include <ostream>
#include <type_traits>

namespace dvbdec {

namespace detail {

    struct HexDumpTables
    {
        char pair[256][2];  // two lower-case hex digits per byte value
        char shown[256];    // the character column: 32 to 125 as they are, '.' otherwise

        constexpr HexDumpTables() : pair(), shown()
        {
            for (int b = 0; b < 256; ++b) {
                pair[b][0] = "0123456789abcdef"[b >> 4];
                pair[b][1] = "0123456789abcdef"[b & 0xF];
                // 126 ('~') is shown as '.' too: the character column stops at 125.
                shown[b] = (b >= 32 && b <= 125) ? char(b) : '.';
            }
        }
    };

    inline constexpr HexDumpTables hexDumpTables{};

    /// Collects formatted rows and hands them to the stream in large pieces: a
    /// stream call per row costs about as much as formatting the row.
    class HexDumpWriter
    {
    public:
        /// "  " + offset (at most 8 digits) + " " + 49 hex columns + "  " + 17 + "\n"
        static constexpr unsigned maxRow = 2 + 8 + 1 + 49 + 2 + 17 + 1;
        /// The same with a four-digit offset and 16 bytes.
        static constexpr unsigned fullRowSize = 2 + 4 + 1 + 49 + 2 + 17 + 1;

        explicit HexDumpWriter(std::ostream & os) : os_(os), end_(buf_) {}

        /// One row of `n` bytes (1 to 16) starting at `offset`.
        void row(unsigned offset, unsigned char const * bytes, unsigned n)
        {
            if (end_ + maxRow > buf_ + sizeof(buf_))
                flush();
            char * p = end_;
            std::memset(p, ' ', maxRow);
            char * sep;
            if (offset < 0x10000) {
                std::memcpy(p + 2, hexDumpTables.pair[offset >> 8], 2);
                std::memcpy(p + 4, hexDumpTables.pair[offset & 0xFF], 2);
                sep = p + 6;
            } else {
                unsigned const digits = offsetDigits(offset);
                sep = p + 2 + digits;
                for (unsigned k = 0; k < digits; ++k)
                    sep[-1 - int(k)] = "0123456789abcdef"[(offset >> (4 * k)) & 0xF];
            }
            // Byte j's digits follow its own space, with one more space before byte 8;
            // the character column starts two spaces after the full-width hex columns,
            // so a short last row lines up with the full ones.
            char * hex = sep + 2;
            char * ascii = sep + 1 + 49 + 2;
            for (unsigned j = 0; j < n; ++j) {
                unsigned const gap = j >= 8;
                std::memcpy(hex + 3 * j + gap, hexDumpTables.pair[bytes[j]], 2);
                ascii[j + gap] = hexDumpTables.shown[bytes[j]];
            }
            char * e = ascii + n + (n > 8);
            *e++ = '\n';
            end_ = e;
        }

        /// A row of 16 bytes at an offset below 0x10000, the common one: its
        /// layout is fixed, so every store goes to a constant place.
        void fullRow(unsigned offset, unsigned char const * bytes)
        {
            if (end_ + maxRow > buf_ + sizeof(buf_))
                flush();
            char * p = end_;
            std::memset(p, ' ', fullRowSize);
            std::memcpy(p + 2, hexDumpTables.pair[offset >> 8], 2);
            std::memcpy(p + 4, hexDumpTables.pair[offset & 0xFF], 2);
            char * hex = p + 8;
            char * ascii = p + 58;
#pragma GCC unroll 8
            for (unsigned j = 0; j < 8; ++j) {
                std::memcpy(hex + 3 * j, hexDumpTables.pair[bytes[j]], 2);
                ascii[j] = hexDumpTables.shown[bytes[j]];
            }
#pragma GCC unroll 8
            for (unsigned j = 8; j < 16; ++j) {
                std::memcpy(hex + 3 * j + 1, hexDumpTables.pair[bytes[j]], 2);
                ascii[j + 1] = hexDumpTables.shown[bytes[j]];
            }
            p[fullRowSize - 1] = '\n';
            end_ = p + fullRowSize;
        }

        void flush()
        {
            if (end_ != buf_)
                os_.write(buf_, end_ - buf_);
            end_ = buf_;
        }

    private:
        static unsigned offsetDigits(unsigned offset)
        {
            unsigned n = 4;
            while (n < 8 && (offset >> (4 * n)) != 0)
                ++n;
            return n;
        }

        std::ostream & os_;
        char * end_;
        char buf_[256 * maxRow];
    };

} // namespace detail

/// Writes the bytes from `i` to `i_end` as rows of 16: offset, hex bytes and the
/// character column. An empty range writes nothing; either way the stream is
/// left in decimal.
template <class Iterator>
void hexdump(Iterator i, Iterator const & i_end, std::ostream & stream)
{
    detail::HexDumpWriter out(stream);
    unsigned char row[16];
    unsigned offset = 0;
    if constexpr (std::is_base_of_v<std::random_access_iterator_tag,
                      typename std::iterator_traits<Iterator>::iterator_category>) {
        while (i_end - i >= 16) {
            std::copy_n(i, 16, row);
            i += 16;
            if (offset < 0x10000)
                out.fullRow(offset, row);
            else
                out.row(offset, row, 16);
            offset += 16;
        }
        if (i != i_end) {
            unsigned const n = unsigned(i_end - i);
            std::copy_n(i, n, row);
            out.row(offset, row, n);
        }
    } else {
        while (i != i_end) {
            unsigned n = 0;
            do {
                row[n++] = static_cast<unsigned char>(*i);
                ++i;
            } while (n < 16 && i != i_end);
            out.row(offset, row, n);
            offset += n;
        }
    }
    out.flush();
    stream.setf(std::ios_base::dec, std::ios_base::basefield);
}

} // namespace dvbdec

#endif
