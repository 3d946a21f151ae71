// SPDX-License-Identifier: BSD-2-Clause
// The software demultiplexer on a stream file: velk's TSDemux with one
// section filter (PID 500, table id 0x3E, CRC checked as the programs ask),
// each section delivered to a callback that counts it; beside it the limit
// loop (bench/tslimit.hh). --impl velk|limit.

#include <cstring>
#include <fcntl.h>

#include "Packets/MPEG_DVBBundle/TSDemux.hh"
#include "bench/demux.hh"
#include "bench/tslimit.hh"

namespace {

std::uint64_t velkOnce(std::string const & file, std::size_t)
{
    velk::TSDemux demux;
    dmx_sct_filter_params f;
    std::memset(&f, 0, sizeof(f));
    f.pid = bench::demux::pid;
    f.filter.filter[0] = bench::demux::tableId;
    f.filter.mask[0] = 0xFF;
    f.flags = DMX_CHECK_CRC | DMX_IMMEDIATE_START;
    std::uint64_t sections = 0;
    demux.addSectionFilter(f, [&](std::uint8_t const *, std::size_t) { ++sections; });
    bench::demux::readBlocks(file, [&](unsigned char const * p, std::size_t n) {
        demux.feed(p, n);
    });
    demux.end();
    return sections;
}

std::uint64_t limitOnce(std::string const & file, std::size_t packetSize)
{
    std::uint64_t sections = 0;
    bench::tslimit::gather(file, bench::demux::pid, bench::demux::tableId, packetSize,
                           [&](unsigned char const *, std::size_t) { ++sections; });
    return sections;
}

} // namespace

int main(int argc, char ** argv)
{
    // --impl is taken off before the common options.
    std::string impl = "velk";
    std::vector<char *> args(argv, argv + argc);
    for (std::size_t i = 1; i + 1 < args.size(); ++i)
        if (std::strcmp(args[i], "--impl") == 0) {
            impl = args[i + 1];
            args.erase(args.begin() + long(i), args.begin() + long(i) + 2);
            break;
        }
    if (impl == "velk")
        return bench::demux::main(int(args.size()), args.data(), "velk", velkOnce);
    if (impl == "limit")
        return bench::demux::main(int(args.size()), args.data(), "limit", limitOnce);
    bench::fail("--impl is velk or limit");
}
