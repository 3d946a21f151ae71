// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_BENCH_DEMUX_HH
#define VELK_BENCH_DEMUX_HH

// The demultiplexer workload's frame, shared by velk's binary and the
// peers: `--file F --runs R [--packet-size 188|204]`; each run goes over the
// whole file (page cache warm after the first) and counts the MPE sections
// (PID 500, table id 0x3E) that `runOnce` delivers; every run must count the
// same. Figures: MB/s of stream and sections/s, from the median wall time.

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bench/common.hh"
#include "bench/tslimit.hh"

namespace bench {
namespace demux {

constexpr unsigned pid = 500;
constexpr unsigned tableId = 0x3E;
using tslimit::blockSize;

/// `runOnce(file, packetSize)` returns the sections it counted.
template <class RunOnce>
int main(int argc, char ** argv, char const * impl, RunOnce runOnce)
{
    Options opt(argc, argv, {"file", "runs", "packet-size"});
    std::string file = opt.str("file", "");
    unsigned runs = unsigned(opt.num("runs", 5));
    std::size_t packetSize = opt.num("packet-size", 188);
    if (file.empty() || runs == 0)
        fail("need --file and runs >= 1");
    struct stat st;
    if (::stat(file.c_str(), &st) != 0)
        failErrno(file);
    double const mb = double(st.st_size) / 1e6;
    watchdog(3600);
    std::uint64_t const expect = runOnce(file, packetSize);  // warm-up
    std::vector<double> mbps, sps;
    for (unsigned r = 0; r < runs; ++r) {
        std::uint64_t t0 = wallNs();
        callgrindToggle();
        std::uint64_t n = runOnce(file, packetSize);
        callgrindToggle();
        double s = double(wallNs() - t0) / 1e9;
        if (n != expect)
            fail("run " + std::to_string(r) + " counted " + std::to_string(n) + " sections, " +
                 "the warm-up " + std::to_string(expect));
        mbps.push_back(mb / s);
        sps.push_back(double(n) / s);
    }
    std::string labels = std::string("bench=demux impl=") + impl +
                         " bytes=" + std::to_string(st.st_size) + " packet=" +
                         std::to_string(packetSize) + " sections=" + std::to_string(expect);
    printResult(stdout, labels, "mb_per_s", mbps);
    printResult(stdout, labels, "sections_per_s", sps);
    return 0;
}

/// Reads the file in blocks of blockSize, each handed to `feed(data, n)`.
template <class Feed>
std::uint64_t readBlocks(std::string const & file, Feed feed)
{
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        failErrno(file);
    unsigned char * const block = tslimit::readBlock();
    std::uint64_t total = 0;
    for (;;) {
        ssize_t r = ::read(fd, block, blockSize);
        if (r < 0)
            failErrno("read " + file);
        if (r == 0)
            break;
        feed(block, std::size_t(r));
        total += std::uint64_t(r);
    }
    ::close(fd);
    return total;
}

} // namespace demux
} // namespace bench

#endif
