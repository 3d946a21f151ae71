// SPDX-License-Identifier: BSD-2-Clause
// The input of a recorded stream over a real file: its handles may be read
// several times per event, which must not change what the consumer gets or
// when it stops.

#include "Examples/DVBdec/StreamInput.hh"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>
#include <gtest/gtest.h>

#include "Packets/MPEG_DVBBundle/Crc32.hh"
#include "Scheduler/Scheduler.hh"

namespace {

typedef std::vector<std::uint8_t> Bytes;

// A one-packet section of table 0x3E on `pid`, with a correct CRC.
Bytes packet(std::uint16_t pid, std::uint8_t cc, std::uint8_t seed)
{
    Bytes s = {0x3E, 0xB0, 100 - 3};
    for (std::size_t i = 3; i < 100 - 4; ++i)
        s.push_back(std::uint8_t(seed + i));
    std::uint32_t const crc = velk::crc32Mpeg2(s.data(), s.size());
    for (int k = 3; k >= 0; --k)
        s.push_back(std::uint8_t(crc >> (8 * k)));
    Bytes p = {0x47, std::uint8_t(0x40 | pid >> 8), std::uint8_t(pid),
               std::uint8_t(0x10 | (cc & 0x0F)), 0};
    p.insert(p.end(), s.begin(), s.end());
    p.resize(188, 0xFF);
    return p;
}

// A stream file whose sections alternate between PIDs 500 and 501.
struct StreamFile
{
    explicit StreamFile(unsigned perPid)
    {
        std::string name = testing::TempDir() + "streaminput-XXXXXX";
        int fd = ::mkstemp(&name[0]);
        EXPECT_GE(fd, 0);
        path = name;
        Bytes all;
        for (unsigned i = 0; i < perPid; ++i)
            for (std::uint16_t pid : {500, 501}) {
                Bytes const p = packet(pid, std::uint8_t(i), std::uint8_t(pid + i));
                all.insert(all.end(), p.begin(), p.end());
            }
        EXPECT_EQ(::write(fd, all.data(), all.size()), ssize_t(all.size()));
        ::close(fd);
    }
    ~StreamFile() { ::unlink(path.c_str()); }

    std::string path;
};

// Notes each read's PID; ends the run at the read `stopAt` (0: never).
struct Consumer : dvbdec::InputConsumer
{
    void received(dvbdec::Read const & r) override
    {
        if (r.size == 0)
            return;
        pids.push_back(r.pid);
        if (pids.size() == stopAt)
            velk::Scheduler::instance().terminate();
    }
    void lost(unsigned, timeval const &, std::exception const &) override { ++losses; }

    std::vector<unsigned> pids;
    std::size_t stopAt = 0;
    unsigned losses = 0;
};

std::vector<unsigned> readAll(std::string const & path, std::vector<unsigned> const & filterPids,
                              std::size_t stopAt = 0)
{
    dvbdec::Options o;
    o.input = path;
    dvbdec::StreamInput input(o);
    Consumer c;
    c.stopAt = stopAt;
    std::vector<dvbdec::SectionFilter> filters;
    for (unsigned pid : filterPids)
        filters.push_back({pid, 0x3E});
    input.openSections(filters, c);
    velk::Scheduler::instance().process();
    // Ended before the stream did: the handles leave the scheduler with the input.
    for (dvbdec::SectionFilter const & f : filters)
        input.closeSection(f);
    EXPECT_EQ(c.losses, 0u);
    return c.pids;
}

std::size_t longestRun(std::vector<unsigned> const & v)
{
    std::size_t best = 0, run = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        run = i > 0 && v[i] == v[i - 1] ? run + 1 : 1;
        best = std::max(best, run);
    }
    return best;
}

} // namespace

TEST(StreamInput, SeveralReadsPerEventKeepTheRecordsAndTheirOrder)
{
    StreamFile const file(40);
    // One filter: every section, however many reads an event makes.
    EXPECT_EQ(readAll(file.path, {500}), std::vector<unsigned>(40, 500));
    // Two filters, both readable all the time: one read of each per event,
    // so that neither's records come as a block before the other's.
    std::vector<unsigned> const both = readAll(file.path, {500, 501});
    EXPECT_EQ(both.size(), 80u);
    EXPECT_EQ(std::count(both.begin(), both.end(), 500u), 40);
    EXPECT_LE(longestRun(both), 2u);
}

TEST(StreamInput, ARunEndedOnAReadGetsNoFurtherRead)
{
    StreamFile const file(40);
    for (std::size_t stop : {1, 3, 39})
        EXPECT_EQ(readAll(file.path, {500}, stop).size(), stop);
}
