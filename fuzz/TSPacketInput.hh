// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_FUZZ_TSPACKETINPUT_HH
#define VELK_FUZZ_TSPACKETINPUT_HH

// A TS packet from a short description in the fuzzer's input, so that a
// target reaches section reassembly without finding sync bytes and packet
// boundaries itself.

#include <cstdint>
#include <cstring>
#include <string>
#include "fuzz/FuzzInput.hh"

namespace velk {
namespace fuzz {

/// A 188-byte packet of `pid` into `p`: unit start, adaptation field
/// (payload only, mostly), continuity counter following `cc` or any, and
/// payload bytes from the input; `cc` is updated.
inline void tsPacketFrom(FuzzInput & in, std::uint16_t pid, std::uint8_t & cc, std::uint8_t (&p)[188])
{
    std::memset(p, 0xFF, sizeof p);
    unsigned const flags = in.byte();
    unsigned const afc = flags & 6 ? 1 : (flags >> 3 & 3);
    cc = flags & 0x20 ? std::uint8_t(in.byte() & 0x0F) : std::uint8_t((cc + 1) & 0x0F);
    p[0] = 0x47;
    p[1] = std::uint8_t((flags & 1 ? 0x40 : 0) | pid >> 8);
    p[2] = std::uint8_t(pid);
    p[3] = std::uint8_t(afc << 4 | cc);
    std::size_t at = 4;
    if (afc & 2) {
        std::uint8_t const len = std::uint8_t(in.below(184));
        p[4] = len;
        if (len)
            p[5] = in.byte();  // discontinuity and other flags
        at = 5 + len;
    }
    if (afc & 1 && at < sizeof p) {
        std::string const payload = in.bytes(in.below(sizeof p - at + 1));
        std::memcpy(p + at, payload.data(), payload.size());
    }
}

} // namespace fuzz
} // namespace velk

#endif
