// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_BENCH_SECTIONS_HH
#define VELK_BENCH_SECTIONS_HH

// The section workload: 64 distinct datagram sections of one size, the
// program's own printing of one section, and the limit formatter's text
// for the same bytes.

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "Examples/DVBdec/SectionPrinter.hh"
#include "bench/common.hh"
#include "bench/limit.hh"

namespace bench {
namespace sections {

constexpr unsigned distinct = 64;

/// Bytes from splitmix64 seed 11, one next() per byte (low byte), with the
/// table id 0x3E and section_length = size - 3 laid over them.
inline std::vector<std::string> make(std::size_t size)
{
    if (size < 16 || size > 4096)
        fail("section size must lie from 16 to 4096");
    SplitMix64 rng(11);
    std::vector<std::string> out(distinct, std::string(size, '\0'));
    for (std::string & s : out)
        for (char & c : s)
            c = char(rng.next() & 0xFF);
    unsigned const length = unsigned(size - 3);
    for (std::string & s : out) {
        s[0] = char(0x3E);
        s[1] = char((s[1] & 0xF0) | (length >> 8));
        s[2] = char(length & 0xFF);
    }
    return out;
}

/// The program's output for one section.
inline void velk(std::string const & bytes, std::ostream & os)
{
    dvbdec::showSection(bytes, os);
}

/// Room for limit() of a section of `size` bytes.
constexpr std::size_t limitSize(std::size_t size)
{
    return limit::sectionSize(size);
}

/// The same text from the limit formatter; returns its end.
inline char * limit(char * p, std::string const & bytes)
{
    return limit::section(p, reinterpret_cast<unsigned char const *>(bytes.data()), bytes.size());
}

/// Fails loudly unless `text` is the limit formatter's text for `bytes`.
inline void check(std::string const & bytes, std::string const & text, char const * who)
{
    std::vector<char> buf(limitSize(bytes.size()));
    std::string ref(buf.data(), limit(buf.data(), bytes));
    if (text == ref)
        return;
    std::size_t k = 0;
    while (k < text.size() && k < ref.size() && text[k] == ref[k])
        ++k;
    std::size_t from = k < 40 ? 0 : k - 40;
    fail(std::string(who) + " output differs from the limit formatter at byte " +
         std::to_string(k) + ":\n  " + who + ": ..." + text.substr(from, 80) +
         "\n  limit: ..." + ref.substr(from, 80));
}

inline void checkVelk(std::vector<std::string> const & sections)
{
    for (std::string const & s : sections) {
        std::ostringstream os;
        velk(s, os);
        check(s, os.str(), "velk");
        // The dump leaves the stream in decimal.
        os << 10;
        if (os.str().compare(os.str().size() - 2, 2, "10") != 0)
            fail("velk left the stream in hexadecimal");
    }
}

} // namespace sections
} // namespace bench

#endif
