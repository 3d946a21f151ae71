// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_PACKETS_MPEG_DVBBUNDLE_HEADERDUMP_HH
#define VELK_PACKETS_MPEG_DVBBUNDLE_HEADERDUMP_HH

#include <cassert>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <ios>
#include <ostream>
#include <type_traits>

namespace velk::detail {

/// Digits from tables: a header's numbers are mostly single bytes in hex.
struct HeaderDumpDigits
{
    char hex[256][2];          // a byte in hex without leading zero (one digit below 16)
    unsigned char hexLen[256];
    char dec[100][2];          // two decimal digits

    constexpr HeaderDumpDigits() : hex(), hexLen(), dec()
    {
        char const * digits = "0123456789abcdef";
        for (int b = 0; b < 256; ++b) {
            hex[b][0] = digits[b < 16 ? b : b >> 4];
            hex[b][1] = digits[b & 0xF];
            hexLen[b] = b < 16 ? 1 : 2;
        }
        for (int d = 0; d < 100; ++d) {
            dec[d][0] = char('0' + d / 10);
            dec[d][1] = char('0' + d % 10);
        }
    }
};

inline constexpr HeaderDumpDigits headerDumpDigits{};

/// Formatting straight into a character buffer, each function returning the
/// end of what it wrote. Numbers have lower-case digits, no prefix and no
/// leading zeros. Whole table entries are stored, so a number may store up
/// to 10 characters past its end, which what follows overwrites.
namespace headerdump {

    template <std::size_t N>
    inline char * text(char * p, char const (&s)[N])
    {
        std::memcpy(p, s, N - 1);
        return p + (N - 1);
    }

    inline char * flag(char * p, bool b)
    {
        *p = b ? '1' : '0';
        return p + 1;
    }

    /// A value below 256 in hexadecimal.
    inline char * hexByte(char * p, unsigned v)
    {
        std::memcpy(p, headerDumpDigits.hex[v], 2);
        return p + headerDumpDigits.hexLen[v];
    }

    inline char * hex(char * p, std::uint32_t v)
    {
        if (v < 256)
            return hexByte(p, v);
        // Formed at the end of the first half, copied whole.
        char digits[16];
        char * const e = digits + 8;
        char * d = e;
        do {
            *--d = "0123456789abcdef"[v & 0xF];
            v >>= 4;
        } while (v != 0);
        std::memcpy(p, d, 8);
        return p + (e - d);
    }

    inline char * dec(char * p, std::uint32_t v)
    {
        char digits[20];
        char * const e = digits + 10;
        char * d = e;
        for (; v >= 100; v /= 100) {
            d -= 2;
            std::memcpy(d, headerDumpDigits.dec[v % 100], 2);
        }
        if (v >= 10) {
            d -= 2;
            std::memcpy(d, headerDumpDigits.dec[v], 2);
        } else {
            *--d = char('0' + v);
        }
        std::memcpy(p, d, 10);
        return p + (e - d);
    }

    /// Hands the text from `b` to `e` to the stream and sets its number base.
    inline void write(std::ostream & os, char const * b, char const * e, bool hex)
    {
        os.write(b, e - b);
        os.setf(hex ? std::ios_base::hex : std::ios_base::dec, std::ios_base::basefield);
    }

} // namespace headerdump

/// Collects the lines of one header dump and hands them to the stream in a
/// single write: a formatted stream insertion per value costs several times
/// what formatting the whole header here does.
///
/// A dump writes its fields in order, straight from the parser: `field()`
/// reads the value, so a field missing from short data throws before the
/// stream has received anything. The writer keeps the number base itself
/// (`hex()`, `dec()`): every number is written in the base in force when it is
/// added, with lower-case digits, no prefix and no leading zeros, whatever the
/// stream's own flags or locale say; `flush()` leaves the stream in the last
/// base chosen.
class HeaderDumpWriter
{
public:
    explicit HeaderDumpWriter(std::ostream & os) : os_(os), hex_(false), end_(buf_) {}

    HeaderDumpWriter(HeaderDumpWriter const &) = delete;
    HeaderDumpWriter & operator=(HeaderDumpWriter const &) = delete;

    template <std::size_t N>
    HeaderDumpWriter & text(char const (&s)[N])
    {
        assert(end_ + (N - 1) <= buf_ + sizeof(buf_));
        end_ = headerdump::text(end_, s);
        return *this;
    }

    /// Flags are the digits 1 and 0.
    HeaderDumpWriter & flag(bool b)
    {
        assert(end_ + 1 <= buf_ + sizeof(buf_));
        end_ = headerdump::flag(end_, b);
        return *this;
    }

    HeaderDumpWriter & number(std::uint32_t v)
    {
        assert(end_ + 10 <= buf_ + sizeof(buf_));
        end_ = hex_ ? headerdump::hex(end_, v) : headerdump::dec(end_, v);
        return *this;
    }

    /// The label, the field's value (a flag as 1 or 0, else a number) and
    /// the end of the line.
    template <std::size_t N, class FieldParser>
    HeaderDumpWriter & field(char const (&label)[N], FieldParser const & f)
    {
        auto const v = f.value();
        text(label);
        if constexpr (std::is_same<decltype(f.value()), bool>::value)
            flag(v);
        else
            number(v);
        return text("\n");
    }

    HeaderDumpWriter & hex()
    {
        hex_ = true;
        return *this;
    }

    HeaderDumpWriter & dec()
    {
        hex_ = false;
        return *this;
    }

    /// Writes what was collected and sets the stream to the base in force.
    /// Nothing reaches the stream before this.
    void flush()
    {
        headerdump::write(os_, buf_, end_, hex_);
        end_ = buf_;
    }

private:
    std::ostream & os_;
    bool hex_;
    char * end_;
    char buf_[1024];  // the longest dump is under 600 characters
};

} // namespace velk::detail

#endif
