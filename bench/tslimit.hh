// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_BENCH_TSLIMIT_HH
#define VELK_BENCH_TSLIMIT_HH

// The limit loop of a transport stream file: the file read in large blocks,
// each packet's PID looked at, and the payloads of the wanted PID copied
// into a section buffer. The only section logic is what finding a section's
// end takes (the pointer field and section_length); no continuity counter,
// no CRC, no filter beyond the table id. Packets are taken at fixed places
// (188 or 204 bytes each), so the stream must start at a packet.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "bench/common.hh"

namespace bench {
namespace tslimit {

constexpr std::size_t blockSize = 1 << 20;

/// Room before the read block for the part of a packet that the previous
/// block cut.
constexpr std::size_t headRoom = 4096;

/// The block that files are read into, kept for the process, with headRoom
/// bytes before it. Page-aligned: the kernel's copy into a buffer that is
/// not 64-byte aligned (malloc's 16 bytes past a page for large blocks)
/// runs at a fraction of the speed on this kind of machine, which would
/// swamp every other difference.
inline unsigned char * readBlock()
{
    static unsigned char * block =
        static_cast<unsigned char *>(std::aligned_alloc(4096, headRoom + blockSize));
    if (!block)
        fail("no memory for the read block");
    return block + headRoom;
}

/// Calls `section(bytes, size)` for every whole section of table id
/// `tableId` on PID `pid` in the file at `path`, in order; returns the bytes
/// read.
template <class OnSection>
std::uint64_t gather(std::string const & path, unsigned pid, unsigned tableId,
                     std::size_t packetSize, OnSection section)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        failErrno(path);
    unsigned char * const block = readBlock();
    unsigned char buf[4096 + 184];
    std::size_t have = 0, need = 0;  // need 0: no section being built
    std::uint64_t total = 0;
    std::size_t kept = 0;  // bytes of a packet cut by the block's end
    auto deliver = [&]() {
        if (buf[0] == tableId)
            section(buf, need);
        need = 0;
    };
    // Takes `n` payload bytes that continue or start sections.
    auto take = [&](unsigned char const * p, std::size_t n, bool start) {
        while (n > 0) {
            if (need == 0) {
                if (!start || p[0] == 0xFF)
                    return;
                if (n < 3)
                    return;  // a header cut by the packet end: not in the workloads
                need = 3 + ((std::size_t(p[1]) & 15) << 8 | p[2]);
                have = 0;
            }
            std::size_t k = need - have < n ? need - have : n;
            std::memcpy(buf + have, p, k);
            have += k;
            p += k;
            n -= k;
            if (have < need)
                return;
            deliver();
        }
    };
    for (;;) {
        ssize_t r = ::read(fd, block, blockSize);
        if (r < 0)
            failErrno("read " + path);
        if (r == 0)
            break;
        total += std::uint64_t(r);
        // The cut packet's start was put just before the block.
        unsigned char const * const from = block - kept;
        std::size_t end = kept + std::size_t(r);
        std::size_t at = 0;
        for (; at + packetSize <= end; at += packetSize) {
            unsigned char const * p = from + at;
            if ((unsigned(p[1] & 0x1F) << 8 | p[2]) != pid || !(p[3] & 0x10))
                continue;
            unsigned char const * q = p + 4;
            if (p[3] & 0x20)
                q += 1 + *q;
            unsigned char const * e = p + 188;
            if (q >= e)
                continue;
            if (p[1] & 0x40) {
                std::size_t pointer = *q++;
                if (need)
                    take(q, std::size_t(e - q) < pointer ? std::size_t(e - q) : pointer, false);
                need = 0;
                q += pointer;
                if (q < e)
                    take(q, std::size_t(e - q), true);
            } else if (need) {
                take(q, std::size_t(e - q), false);
            }
        }
        kept = end - at;
        std::memmove(block - kept, from + at, kept);
    }
    ::close(fd);
    return total;
}

} // namespace tslimit
} // namespace bench

#endif
