// SPDX-License-Identifier: BSD-2-Clause
// The sniffer at its limit: what sectionsniffer does per section, written
// with nothing in the way. On the device: one blocking read of the section
// filter per section; from a file: the limit loop of tslimit.hh. Each
// section is printed by the limit formatter straight into a 128 KiB output
// buffer, written to standard output when the next section might not fit.
//
//     bench_limit_sniffer --device PATH [--count N] [--pid P] [--table-id T]
//     bench_limit_sniffer --file PATH [--quiet 1] [--packet-size 188|204] ...
//
// At the end one RESULT line on standard error: sections, bytes of stream
// read (file), and the wall time from the first read to the last write.

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/dvb/dmx.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "bench/common.hh"
#include "bench/limit.hh"
#include "bench/tslimit.hh"

namespace {

class Out
{
public:
    void section(unsigned char const * s, std::size_t size)
    {
        if (size < 12)
            return;
        if (std::size_t(buf_ + sizeof(buf_) - end_) < bench::limit::sectionSize(4096))
            flush();
        end_ = bench::limit::section(end_, s, size);
    }

    void flush()
    {
        char const * p = buf_;
        while (p < end_) {
            ssize_t w = ::write(1, p, std::size_t(end_ - p));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                bench::failErrno("write");
            p += w;
        }
        end_ = buf_;
    }

private:
    char buf_[128 * 1024];
    char * end_ = buf_;
};

Out out;

} // namespace

int main(int argc, char ** argv)
{
    bench::Options opt(argc, argv,
                       {"device", "file", "count", "pid", "table-id", "quiet", "packet-size"});
    std::string device = opt.str("device", "");
    std::string file = opt.str("file", "");
    std::uint64_t count = opt.num("count", 0);
    unsigned pid = unsigned(opt.num("pid", 500));
    unsigned tableId = unsigned(opt.num("table-id", 0x3E));
    bool quiet = opt.num("quiet", 0) != 0;
    std::size_t packetSize = opt.num("packet-size", 188);
    if (device.empty() == file.empty())
        bench::fail("give --device or --file");
    if (packetSize != 188 && packetSize != 204)
        bench::fail("--packet-size is 188 or 204");

    std::uint64_t sections = 0, bytes = 0;
    std::uint64_t t0 = bench::wallNs();
    if (!file.empty()) {
        bytes = bench::tslimit::gather(file, pid, tableId, packetSize,
                                       [&](unsigned char const * s, std::size_t n) {
                                           ++sections;
                                           if (!quiet)
                                               out.section(s, n);
                                       });
    } else {
        int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            bench::failErrno(device);
        dmx_sct_filter_params f{};
        f.pid = __u16(pid);
        f.filter.filter[0] = __u8(tableId);
        f.filter.mask[0] = 0xFF;
        f.flags = DMX_CHECK_CRC | DMX_IMMEDIATE_START;
        if (::ioctl(fd, DMX_SET_FILTER, &f) < 0)
            bench::failErrno("DMX_SET_FILTER");
        unsigned char buf[4096];
        while (count == 0 || sections < count) {
            ssize_t r = ::read(fd, buf, sizeof(buf));
            if (r < 0 && (errno == EINTR || errno == EOVERFLOW))
                continue;
            if (r < 0)
                bench::failErrno("read " + device);
            if (r == 0)
                break;
            ++sections;
            if (!quiet)
                out.section(buf, std::size_t(r));
        }
        ::close(fd);
    }
    out.flush();
    std::uint64_t t1 = bench::wallNs();
    double s = double(t1 - t0) / 1e9;
    std::fprintf(stderr,
                 "RESULT bench=limit_sniffer impl=limit sections=%llu bytes=%llu metric=wall_s "
                 "median=%.6f min=%.6f max=%.6f spread_pct=0.0 runs=%.6f\n",
                 (unsigned long long)sections, (unsigned long long)bytes, s, s, s, s);
    return 0;
}
