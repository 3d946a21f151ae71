// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_EXAMPLES_DVBDEC_FORMAT_HH
#define VELK_EXAMPLES_DVBDEC_FORMAT_HH

// How records are printed: one Format per way of showing them, chosen by
// the options, written to the text output by the TextSink (Sinks.hh).

#include <cstdio>
#include <ctime>
#include <ostream>
#include <string>
#include <sys/time.h>

#include "Examples/DVBdec/Records.hh"

namespace dvbdec {

namespace detail {

    /// Appends `v` in decimal.
    inline void appendNumber(std::string & out, unsigned long long v)
    {
        char digits[20];
        char * p = digits + sizeof(digits);
        do {
            *--p = char('0' + v % 10);
            v /= 10;
        } while (v != 0);
        out.append(p, std::size_t(digits + sizeof(digits) - p));
    }

    /// Appends the bytes in lower-case hex, two digits each.
    inline void appendHex(std::string & out, unsigned char const * p, std::size_t n)
    {
        std::size_t const at = out.size();
        out.resize(at + 2 * n);
        char * o = &out[at];
        for (std::size_t i = 0; i < n; ++i) {
            *o++ = "0123456789abcdef"[p[i] >> 4];
            *o++ = "0123456789abcdef"[p[i] & 0xF];
        }
    }

    /// Appends "1767225600.000001": seconds since the epoch, microseconds.
    inline void appendEpoch(std::string & out, timeval const & t)
    {
        appendNumber(out, (unsigned long long)(t.tv_sec));
        char micro[8];
        std::snprintf(micro, sizeof(micro), ".%06ld", long(t.tv_usec));
        out += micro;
    }

    /// Appends "HH:MM:SS.uuuuuu" of the local time, as tcpdump.
    inline void appendClock(std::string & out, timeval const & t)
    {
        std::tm tm;
        time_t const seconds = t.tv_sec;
        ::localtime_r(&seconds, &tm);
        char text[20];
        std::snprintf(text, sizeof(text), "%02d:%02d:%02d.%06ld", tm.tm_hour, tm.tm_min,
                      tm.tm_sec, long(t.tv_usec));
        out += text;
    }

} // namespace detail

class Format
{
public:
    virtual ~Format() = default;
    /// Writes `r` to `os`; may write nothing (an error the format leaves to
    /// standard error).
    virtual void write(Record const & r, std::ostream & os) = 0;
};

} // namespace dvbdec

#endif
