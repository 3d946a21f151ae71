// SPDX-License-Identifier: BSD-2-Clause
#include "tools/dvbemu/Feeder.hh"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include "tools/dvbemu/tests/TestProcess.hh"
#include "tools/dvbemu/tests/TestStream.hh"

using namespace velk::dvbemu;
using namespace velk::dvbemu::test;

namespace {

/// A stream file of `packets` null packets, open for reading.
class StreamFile
{
public:
    explicit StreamFile(std::size_t packets)
    {
        Bytes const ts = concat(std::vector<Bytes>(packets, tsPacket(0x1FFF, false, 0, {})));
        std::FILE * f = std::fopen((dir_ / "s.ts").c_str(), "wb");
        std::fwrite(ts.data(), 1, ts.size(), f);
        std::fclose(f);
        fd_ = ::open((dir_ / "s.ts").c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~StreamFile() { ::close(fd_); }
    int fd() const { return fd_; }

private:
    TempDir dir_;
    int fd_ = -1;
};

/// A demux with one running filter, so that the feeder starts.
void startFilter(Demux & demux)
{
    unsigned id = 0;
    ASSERT_EQ(demux.openFilter(id), 0);
    auto p = pesFilter(271);
    ASSERT_EQ(demux.ioctl(id, DMX_SET_PES_FILTER, 0, &p, sizeof p), 0);
}

} // namespace

// Live, the stream comes evenly: each step brings what the rate allows by
// then, and the next step is due within 100 µs (or one packet's time, when
// that is longer), so that a burst never outgrows a small buffer.
TEST(Feeder, LivePlaysEvenlyAtTheRate)
{
    constexpr std::uint64_t evenUs = 100;
    for (std::uint64_t rate : {1000000ull, 8000000ull, 100000000ull, 1000000000ull}) {
        SCOPED_TRACE(rate);
        StreamFile file(20000);
        Demux demux;
        startFilter(demux);
        Feeder feeder(demux, file.fd(), rate, 1);
        std::uint64_t const start = 5000000;
        feeder.step(start, false);
        std::uint64_t const packetUs = 188 * 8 * 1000000 / rate;
        std::uint64_t now = start;
        for (int steps = 0; steps < 2000 && !feeder.finished(); ++steps) {
            ASSERT_TRUE(feeder.wakeUs());
            std::uint64_t const wake = *feeder.wakeUs();
            ASSERT_GT(wake, now);
            ASSERT_LE(wake - now, std::max(evenUs, packetUs) + 1) << "step " << steps;
            std::uint64_t const before = feeder.bytesFed();
            now = wake;
            feeder.step(now, false);
            // What the rate allows since the start, to within a packet.
            double const due = double(rate) / 8e6 * double(now - start);
            ASSERT_LE(double(feeder.bytesFed()), due + 188) << "step " << steps;
            if (!feeder.finished()) {
                ASSERT_GE(double(feeder.bytesFed()), due - 188) << "step " << steps;
            }
            ASSERT_GT(feeder.bytesFed(), before) << "every step on time brings a packet";
        }
    }
}

// A step that comes late (the emulator was held up) brings at most 400 µs
// of stream: the rest slips, so the emulator's own delay never turns into a
// burst that overflows a reader a real adapter would have served.
TEST(Feeder, LiveSlipsAfterAStallInsteadOfBursting)
{
    std::uint64_t const rate = 100000000;
    StreamFile file(20000);
    Demux demux;
    startFilter(demux);
    Feeder feeder(demux, file.fd(), rate, 1);
    std::uint64_t now = 1000000;
    feeder.step(now, false);
    now += 5000000;  // five seconds late
    std::uint64_t const before = feeder.bytesFed();
    feeder.step(now, false);
    double const lateUs = 400;
    EXPECT_LE(double(feeder.bytesFed() - before), double(rate) / 8e6 * lateUs + 2 * 188);
    EXPECT_GT(feeder.bytesFed(), before);
    ASSERT_TRUE(feeder.wakeUs());
    EXPECT_GT(*feeder.wakeUs(), now) << "then on at the rate";
}

// Paced, the readers set the speed; while nobody has the adapter open the
// stream waits, and it stops for good when told.
TEST(Feeder, PacedWaitsForAnOpenAdapterAndStopsWhenTold)
{
    StreamFile file(2000);
    Demux demux;
    unsigned id = 0;
    ASSERT_EQ(demux.openFilter(id), 0);
    auto p = pesFilter(271);
    ASSERT_EQ(demux.ioctl(id, DMX_SET_PES_FILTER, 0, &p, sizeof p), 0);
    Feeder feeder(demux, file.fd(), 0, 1);
    feeder.step(0, false);
    EXPECT_GT(feeder.bytesFed(), 0u);
    std::uint64_t const played = feeder.bytesFed();

    demux.closeFilter(id);
    feeder.step(1, false);
    EXPECT_EQ(feeder.bytesFed(), played) << "nobody listens";
    EXPECT_FALSE(feeder.wakeUs());

    ASSERT_EQ(demux.openFilter(id), 0);
    feeder.step(2, false);
    EXPECT_GT(feeder.bytesFed(), played) << "a file is open again";

    feeder.stop();
    std::uint64_t const stopped = feeder.bytesFed();
    feeder.step(3, false);
    EXPECT_EQ(feeder.bytesFed(), stopped);
    EXPECT_FALSE(feeder.wantsInput());
    EXPECT_FALSE(feeder.wakeUs());
}
