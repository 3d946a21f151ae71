#ifndef VELK_PACKETS_MPEG_DVBBUNDLE_HEADERDUMP_HH
#define VELK_PACKETS_MPEG_DVBBUNDLE_HEADERDUMP_HH

#include <cassert>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <ios>
#include <ostream>

namespace velk::detail {

/// Collects the lines of one header dump and hands them to the stream in a
/// single write: a formatted stream insertion per value costs several times
/// what formatting the whole header here does.
///
/// The dump switches the stream's base itself (`hex()`, `dec()`), and every
/// number is written in the base the stream is in when the number is added:
/// lower-case digits, no prefix, no leading zeros, whatever the stream's other
/// flags or locale say.
class HeaderDumpWriter
{
public:
    explicit HeaderDumpWriter(std::ostream & os) : os_(os), end_(buf_) {}

    HeaderDumpWriter(HeaderDumpWriter const &) = delete;
    HeaderDumpWriter & operator=(HeaderDumpWriter const &) = delete;

    template <std::size_t N>
    HeaderDumpWriter & text(char const (&s)[N])
    {
        assert(end_ + (N - 1) <= buf_ + sizeof(buf_));
        std::memcpy(end_, s, N - 1);
        end_ += N - 1;
        return *this;
    }

    /// Flags are the digits 1 and 0.
    HeaderDumpWriter & flag(bool b)
    {
        assert(end_ + 1 <= buf_ + sizeof(buf_));
        *end_++ = b ? '1' : '0';
        return *this;
    }

    HeaderDumpWriter & number(std::uint32_t v)
    {
        assert(end_ + 10 <= buf_ + sizeof(buf_));
        char digits[10];
        char * d = digits + sizeof(digits);
        if ((os_.flags() & std::ios_base::basefield) == std::ios_base::hex) {
            do {
                *--d = "0123456789abcdef"[v & 0xF];
                v >>= 4;
            } while (v != 0);
        } else {
            do {
                *--d = char('0' + v % 10);
                v /= 10;
            } while (v != 0);
        }
        while (d != digits + sizeof(digits))
            *end_++ = *d++;
        return *this;
    }

    HeaderDumpWriter & hex()
    {
        os_.setf(std::ios_base::hex, std::ios_base::basefield);
        return *this;
    }

    HeaderDumpWriter & dec()
    {
        os_.setf(std::ios_base::dec, std::ios_base::basefield);
        return *this;
    }

    /// Writes what was collected. Nothing reaches the stream before this.
    void flush()
    {
        os_.write(buf_, end_ - buf_);
        end_ = buf_;
    }

private:
    std::ostream & os_;
    char * end_;
    char buf_[1024];  // the longest dump is under 600 characters
};

} // namespace velk::detail

#endif
