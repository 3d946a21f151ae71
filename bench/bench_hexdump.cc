// SPDX-License-Identifier: BSD-2-Clause
// Hex dump throughput: the sniffer's hex dump over one large buffer to
// /dev/null, beside a tight loop that writes the same text; both outputs are
// compared byte for byte before anything is timed.

#include <fcntl.h>
#include <fstream>
#include <streambuf>
#include <vector>

#include "Examples/DVBdec/HexDump.hh"
#include "bench/common.hh"
#include "bench/limit.hh"

namespace {

// Measures the throughput of dvbdec::hexdump against tight(), a loop that formats into one reused
// buffer. Before the timing, checkIdentical keeps the loop's text as a reference and sends the
// dump through a CompareBuf that checks each character against it. The timed runs then write to
// /dev/null, the dump through a stream and the loop through a bare descriptor. With the write
// option, main only saves the generated data to a file and ends.
typedef std::vector<unsigned char> Bytes;

// The fixed seed gives the same bytes for the same size, so runs can be compared.
Bytes makeData(std::size_t size)
{
    Bytes data(size);
    bench::SplitMix64 rng(7);
    for (std::size_t i = 0; i < size; i += 8) {
        std::uint64_t v = rng.next();
        // Takes the lowest byte of v first and stops at the end of the data: with size 10, the
        // second round stores only two bytes.
        for (std::size_t k = 0; k < 8 && i + k < size; ++k)
            data[i + k] = static_cast<unsigned char>(v >> (8 * k));
    }
    return data;
}

// Rows per write of the tight loop.
constexpr std::size_t chunkRows = 4096;

template <class Sink>
void tight(Bytes const & data, Sink sink)
{
    // Sized for a full chunk of rows at their maximum length; static keeps it off the stack.
    static char buf[chunkRows * bench::limit::maxRow];
    // A multiple of 16, so each chunk starts on a row boundary and the pieces join into one
    // continuous dump: 4096 rows cover 65536 bytes.
    std::size_t const chunk = chunkRows * 16;
    for (std::size_t i = 0; i < data.size(); i += chunk) {
        std::size_t n = std::min(chunk, data.size() - i);
        char * e = bench::limit::hexRows(buf, data.data() + i, n, std::uint32_t(i));
        sink(buf, std::size_t(e - buf));
    }
}

/// Fails at the first byte that differs from the reference text.
class CompareBuf : public std::streambuf
{
public:
    explicit CompareBuf(std::vector<char> const & ref) : ref_(ref) {}

    std::size_t position() const { return pos_; }

protected:
    std::streamsize xsputn(char const * s, std::streamsize n) override
    {
        for (std::streamsize k = 0; k < n; ++k)
            check(s[k]);
        return n;
    }

    // No put area is set, so single characters arrive here while strings go to xsputn; both must
    // go through check() to keep pos_ in step with the output.
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            check(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }

private:
    void check(char c)
    {
        // The size test comes first, so output longer than the reference also fails, without
        // reading past its end.
        if (pos_ >= ref_.size() || ref_[pos_] != c)
            bench::fail("hex dump differs from the tight loop at output byte " +
                        std::to_string(pos_));
        ++pos_;
    }

    std::vector<char> const & ref_;
    std::size_t pos_ = 0;
};

void checkIdentical(Bytes const & data)
{
    std::vector<char> ref;
    ref.reserve(bench::limit::hexRowsSize(data.size()));
    tight(data, [&](char const * p, std::size_t n) { ref.insert(ref.end(), p, p + n); });
    CompareBuf cmp(ref);
    std::ostream os(&cmp);
    dvbdec::hexdump(data.begin(), data.end(), os);
    // check() sees only characters that arrive, so a dump that stops early shows up only here.
    if (cmp.position() != ref.size())
        bench::fail("hex dump is shorter than the tight loop's text");
}

} // namespace

int main(int argc, char ** argv)
{
    bench::Options opt(argc, argv, {"bytes", "runs", "impl", "write"});
    std::size_t size = opt.num("bytes", 100000000);
    unsigned runs = unsigned(opt.num("runs", 5));
    std::string impl = opt.choice("impl", {"all", "velk", "tight"});
    std::string file = opt.str("write", "");
    bench::watchdog(1800);

    Bytes data = makeData(size);
    if (!file.empty()) {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<char const *>(data.data()), std::streamsize(data.size()));
        if (!out.flush())
            bench::fail("cannot write " + file);
        return 0;
    }

    checkIdentical(data);

    std::ofstream null("/dev/null", std::ios::binary);
    int nullFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (!null || nullFd < 0)
        bench::failErrno("/dev/null");
    auto toNull = [nullFd](char const * p, std::size_t n) {
        if (::write(nullFd, p, n) != ssize_t(n))
            bench::failErrno("write");
    };

    auto timeOne = [&](bool velk) {
        std::uint64_t t0 = bench::wallNs();
        bench::callgrindToggle();
        if (velk) {
            dvbdec::hexdump(data.begin(), data.end(), null);
            // Flushing inside the timed span charges the dump for the bytes still in the stream's
            // buffer.
            null.flush();
        } else {
            tight(data, toNull);
        }
        bench::callgrindToggle();
        std::uint64_t t1 = bench::wallNs();
        // Megabytes of input, not of text, per second: 100000000 bytes in 50 ms give 100 / 0.05 =
        // 2000.
        return double(size) / 1e6 / (double(t1 - t0) / 1e9);
    };

    std::vector<double> velkRuns;
    std::vector<double> tightRuns;
    // When both are measured they take turns, so a slow spell of the machine is less likely to hit
    // just one.
    for (unsigned r = 0; r < runs; ++r) {
        if (impl != "tight")
            velkRuns.push_back(timeOne(true));
        if (impl != "velk")
            tightRuns.push_back(timeOne(false));
    }
    // A stream records a failed write in its state without throwing by default, so one test after
    // the loop covers the runs.
    if (!null)
        bench::fail("writing to /dev/null failed");

    std::string labels = " bytes=" + std::to_string(size);
    if (!velkRuns.empty())
        bench::printResult(stdout, "bench=hexdump impl=velk" + labels, "mb_per_s", velkRuns);
    if (!tightRuns.empty())
        bench::printResult(stdout, "bench=hexdump impl=tight" + labels, "mb_per_s", tightRuns);
    return 0;
}
