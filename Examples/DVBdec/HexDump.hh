// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_EXAMPLES_DVBDEC_HEXDUMP_HH
#define VELK_EXAMPLES_DVBDEC_HEXDUMP_HH

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ios>
#include <iterator>
#include <ostream>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "Examples/DVBdec/Output.hh"

namespace dvbdec {

namespace detail {

    struct HexDumpTables
    {
        static constexpr bool littleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

        // First, so that g++ indexes it from the table's address without
        // an index computation of its own per byte. Per byte value its hex
        // column (' ', the two digits, ' ') in the low four bytes as they lie
        // in memory, and its character in the fifth: one load serves both.
        std::uint64_t columnShown[256];
        char pair[256][2];     // two lower-case hex digits per byte value
        char shown[256];       // the character column: 32 to 125 as they are, '.' otherwise
        char rowStart[256][8]; // "  ", the offset 16 * i in four digits, "  "

        constexpr HexDumpTables() : columnShown(), pair(), shown(), rowStart()
        {
            char const * digits = "0123456789abcdef";
            for (int b = 0; b < 256; ++b) {
                pair[b][0] = digits[b >> 4];
                pair[b][1] = digits[b & 0xF];
                // 126 ('~') is shown as '.' too: the character column stops at 125.
                shown[b] = (b >= 32 && b <= 125) ? char(b) : '.';
                char const column[4] = {' ', pair[b][0], pair[b][1], ' '};
                std::uint32_t word = 0;
                for (int k = 0; k < 4; ++k)
                    word |= std::uint32_t(static_cast<unsigned char>(column[k]))
                            << (littleEndian ? 8 * k : 24 - 8 * k);
                columnShown[b] = word | std::uint64_t(static_cast<unsigned char>(shown[b])) << 32;
                rowStart[b][0] = rowStart[b][1] = rowStart[b][6] = rowStart[b][7] = ' ';
                for (int k = 0; k < 4; ++k)
                    rowStart[b][2 + k] = digits[(b * 16) >> (12 - 4 * k) & 0xF];
            }
        }
    };

    inline constexpr HexDumpTables hexDumpTables{};

    /// A byte's hex column at `hex` and its character at `shown`.
    inline void putByte(char * hex, char * shown, unsigned char b)
    {
        std::uint64_t const e = hexDumpTables.columnShown[b];
        std::uint32_t const column = std::uint32_t(e);
        std::memcpy(hex, &column, 4);
        *shown = char(e >> 32);
    }

    /// Collects formatted rows and hands them to the stream in large pieces: a
    /// stream call per row costs about as much as formatting the row. Over
    /// the programs' Output the rows are written straight into its buffer.
    class HexDumpWriter
    {
    public:
        /// "  " + offset (at most 8 digits) + " " + 49 hex columns + "  " + 17 + "\n"
        static constexpr unsigned maxRow = 2 + 8 + 1 + 49 + 2 + 17 + 1;
        /// The same with a four-digit offset and 16 bytes.
        static constexpr unsigned fullRowSize = 2 + 4 + 1 + 49 + 2 + 17 + 1;

        explicit HexDumpWriter(std::ostream & os)
            : os_(os), out_(os.good() ? output(os.rdbuf()) : nullptr),
              end_(buf_), limit_(buf_ + sizeof(buf_))
        {
            if (out_)
                take();
        }

        /// One row of `n` bytes (1 to 16) starting at `offset`.
        void row(unsigned offset, unsigned char const * bytes, unsigned n)
        {
            if (end_ + maxRow > limit_)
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

        /// Rows of 16 bytes from `bytes` on, `rows` of them, the first at
        /// `offset`, all at offsets below 0x10000: the common case. A row's
        /// layout is fixed, so every store goes to a constant place, and each
        /// output byte is stored once (a byte's four-byte hex column ends with
        /// the space the next one starts with).
        void fullRows(unsigned offset, unsigned char const * bytes, std::size_t rows)
        {
            while (rows > 0) {
                if (end_ + maxRow > limit_)
                    flush();
                std::size_t n = std::size_t(limit_ - end_) / fullRowSize;
                if (n > rows)
                    n = rows;
                rows -= n;
                // A local end: a store through a char pointer could change
                // the member, for all the compiler knows.
                char * p = end_;
                for (; n > 0; --n, offset += 16, bytes += 16)
                    p = fullRowAt(p, offset, bytes);
                end_ = p;
            }
        }

        /// Hands over what is written.
        void flush()
        {
            if (out_) {
                out_->commit(end_);
                take();
                return;
            }
            if (end_ != buf_)
                os_.write(buf_, end_ - buf_);
            end_ = buf_;
        }

        /// At the end: nothing more is written.
        void finish()
        {
            if (out_)
                out_->commit(end_);
            else
                flush();
        }

    private:
        static char * fullRowAt(char * p, unsigned offset, unsigned char const * bytes)
        {
            if (offset < 0x1000) {
                std::memcpy(p, hexDumpTables.rowStart[offset >> 4], 8);
            } else {
                std::memcpy(p, hexDumpTables.rowStart[0], 8);
                std::memcpy(p + 2, hexDumpTables.pair[offset >> 8], 2);
                std::memcpy(p + 4, hexDumpTables.pair[offset & 0xFF], 2);
            }
            char * hex = p + 7;
            char * ascii = p + 58;
#pragma GCC unroll 8
            for (unsigned j = 0; j < 8; ++j)
                putByte(hex + 3 * j, ascii + j, bytes[j]);
#pragma GCC unroll 8
            for (unsigned j = 8; j < 16; ++j)
                putByte(hex + 3 * j + 1, ascii + j + 1, bytes[j]);
            p[57] = ' ';
            p[66] = ' ';
            p[fullRowSize - 1] = '\n';
            return p + fullRowSize;
        }

        /// The stream's buffer if it is an Output (final, so its exact type
        /// decides: cheaper than a dynamic_cast per dump).
        static Output * output(std::streambuf * buf)
        {
            return buf && typeid(*buf) == typeid(Output) ? static_cast<Output *>(buf) : nullptr;
        }

        static unsigned offsetDigits(unsigned offset)
        {
            unsigned n = 4;
            while (n < 8 && (offset >> (4 * n)) != 0)
                ++n;
            return n;
        }

        /// Room in the Output's buffer for a row at least; an Output with a
        /// smaller buffer than that gets the rows through the stream.
        void take()
        {
            end_ = out_->room(maxRow);
            limit_ = out_->roomEnd();
            if (limit_ - end_ < std::ptrdiff_t(maxRow)) {
                out_ = nullptr;
                end_ = buf_;
                limit_ = buf_ + sizeof(buf_);
            }
        }

        std::ostream & os_;
        Output * out_;
        char * end_;
        char * limit_;
        char buf_[256 * maxRow];
    };

    /// Iterators over bytes that lie one after the other in memory.
    template <class Iterator>
    constexpr bool contiguousBytes =
        std::is_same_v<Iterator, unsigned char *> || std::is_same_v<Iterator, unsigned char const *> ||
        std::is_same_v<Iterator, std::vector<unsigned char>::iterator> ||
        std::is_same_v<Iterator, std::vector<unsigned char>::const_iterator>;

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
    if constexpr (detail::contiguousBytes<Iterator>) {
        // Rows straight from the bytes.
        std::size_t const size = std::size_t(i_end - i);
        unsigned char const * b = size ? &*i : nullptr;
        std::size_t const full = std::min<std::size_t>(size / 16, 0x10000 / 16);
        out.fullRows(0, b, full);
        for (std::size_t k = full * 16; k < size; k += 16)
            out.row(unsigned(k), b + k, unsigned(std::min<std::size_t>(16, size - k)));
    } else if constexpr (std::is_base_of_v<std::random_access_iterator_tag,
                             typename std::iterator_traits<Iterator>::iterator_category>) {
        while (i_end - i >= 16) {
            std::copy_n(i, 16, row);
            i += 16;
            if (offset < 0x10000)
                out.fullRows(offset, row, 1);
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
    out.finish();
    stream.setf(std::ios_base::dec, std::ios_base::basefield);
}

} // namespace dvbdec

#endif
