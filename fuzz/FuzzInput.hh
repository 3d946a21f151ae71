// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_FUZZ_FUZZINPUT_HH
#define VELK_FUZZ_FUZZINPUT_HH

// The fuzzer's bytes read as a stream of small decisions. Past the end every
// read gives 0, so a target never has to test for the end in the middle of
// a step; it tests empty() between steps.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace velk {
namespace fuzz {

class FuzzInput
{
public:
    FuzzInput(std::uint8_t const * data, std::size_t size)
        : p_(data), end_(data + size)
    {}

    bool empty() const { return p_ == end_; }
    std::size_t left() const { return std::size_t(end_ - p_); }

    std::uint8_t byte() { return p_ == end_ ? 0 : *p_++; }

    /// A value from 0 up to but not including `n` (n > 0).
    std::size_t below(std::size_t n)
    {
        std::size_t v = byte();
        if (n > 256)
            v = v << 8 | byte();
        return v % n;
    }

    bool flag() { return byte() & 1; }

    /// Up to `n` of the remaining bytes, taken as they are.
    std::string bytes(std::size_t n)
    {
        if (n > left())
            n = left();
        std::string s(reinterpret_cast<char const *>(p_), n);
        p_ += n;
        return s;
    }

private:
    std::uint8_t const * p_;
    std::uint8_t const * end_;
};

/// A broken expectation: report it and abort, so that the fuzzer keeps the
/// input as a crash.
[[noreturn]] inline void fail(char const * what, long expected = 0, long got = 0)
{
    std::fprintf(stderr, "check failed: %s (expected %ld, got %ld)\n", what, expected, got);
    std::abort();
}

inline void expect(bool ok, char const * what)
{
    if (!ok)
        fail(what);
}

inline void expectEq(long expected, long got, char const * what)
{
    if (expected != got)
        fail(what, expected, got);
}

} // namespace fuzz
} // namespace velk

#endif
