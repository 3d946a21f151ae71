// SPDX-License-Identifier: BSD-2-Clause
#include "Socket/TSDemuxHandles.hh"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <gtest/gtest.h>

#include "Packets/MPEG_DVBBundle/Crc32.hh"
#include "Scheduler/Scheduler.hh"
#include "Scheduler/SoftwareDemuxReader.hh"
#include "Utils/Exception.hh"

using namespace velk;

namespace {

// Checks the software demux handles from outside: helpers build transport streams out of sections
// with known bytes, and the tests set filters on handles, feed the streams in and compare what is
// read with what was built. A filter has to be started before the feeding, as it gets nothing of
// what passed earlier. The first three tests call feed() themselves and read afterwards; the last
// leaves both to the Scheduler loop, with the stream coming from a file or a pipe.
typedef std::vector<std::uint8_t> Bytes;

// A section of table 0x3E and `size` bytes with a correct CRC.
Bytes section(std::size_t size, std::uint8_t seed)
{
    // The length field counts what follows these three bytes, CRC included: size 400 gives 397, or
    // 0x18D, written as 0xB1 0x8D. `size` must be at least 7, for header and CRC, and size - 3
    // must fit in 12 bits.
    Bytes s = {0x3E, std::uint8_t(0xB0 | (size - 3) >> 8), std::uint8_t(size - 3)};
    for (std::size_t i = 3; i < size - 4; ++i)
        s.push_back(std::uint8_t(seed + i));
    std::uint32_t crc = crc32Mpeg2(s.data(), s.size());
    // The CRC goes out with its highest byte first.
    for (int k = 3; k >= 0; --k)
        s.push_back(std::uint8_t(crc >> (8 * k)));
    return s;
}

// Each section starting a packet of its own on `pid`.
Bytes packets(std::vector<Bytes> const & sections, std::uint16_t pid)
{
    Bytes out;
    std::uint8_t cc = 0;
    // The first packet of a section spends one payload byte on the pointer field, leaving 183 for
    // the section; later ones carry 184. A section of 400 bytes takes three packets: 183 + 184 +
    // 33.
    for (Bytes const & s : sections)
        for (std::size_t at = 0; at < s.size(); at += at == 0 ? 183 : 184) {
            // 0x40 marks a packet in which a section starts. PID 500 is 0x1F4, so such a packet
            // has 0x41 0xF4 here and the following ones 0x01 0xF4.
            Bytes p = {0x47, std::uint8_t((at == 0 ? 0x40 : 0) | pid >> 8), std::uint8_t(pid),
                       std::uint8_t(0x10 | (cc++ & 0x0F))};
            if (at == 0)
                p.push_back(0);
            std::size_t n = std::min(s.size() - at, std::size_t(188) - p.size());
            p.insert(p.end(), s.begin() + long(at), s.begin() + long(at + n));
            // 0xFF is the stuffing value after the last section of a packet, so no further section
            // is looked for there.
            p.resize(188, 0xFF);
            out.insert(out.end(), p.begin(), p.end());
        }
    return out;
}

Bytes concat(Bytes a, Bytes const & b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

dmx_sct_filter_params sectionFilter(std::uint16_t pid)
{
    dmx_sct_filter_params p{};
    p.pid = pid;
    // With `mode` zero and a full mask, exactly table 0x3E passes. It lies above the PAT, CAT and
    // PMT ids, so the filter does not count as one that may steer and does not hold feeding to a
    // piece at a time.
    p.filter.filter[0] = 0x3E;
    p.filter.mask[0] = 0xFF;
    p.flags = DMX_CHECK_CRC | DMX_IMMEDIATE_START;
    return p;
}

bool pollsReadable(FileHandle const & h)
{
    pollfd p = {h.fd(), POLLIN | POLLOUT, 0};
    ::poll(&p, 1, 0);
    // As a device, never writable.
    EXPECT_FALSE(p.revents & POLLOUT);
    return p.revents & POLLIN;
}

std::vector<Bytes> someSections(std::size_t n)
{
    std::vector<Bytes> s;
    // Sizes run 20, 117, 214 and so on up to at most 1519, and repeat only after 1500 sections, so
    // a lost or swapped section shows even where the seed has wrapped at 256.
    for (std::size_t i = 0; i < n; ++i)
        s.push_back(section(20 + (i * 97) % 1500, std::uint8_t(i)));
    return s;
}

} // namespace

TEST(TSDemuxHandles, ASectionHandleReadsOneWholeSectionAndPollsWhileItHoldsOne)
{
    SoftwareDemux demux;
    TSDemuxSectionHandle handle(demux);
    EXPECT_EQ(handle.protocol().available(), 4096u);
    EXPECT_FALSE(handle.blocking());
    dmx_sct_filter_params f = sectionFilter(500);
    handle.protocol().setSectionFilter(&f);
    EXPECT_FALSE(pollsReadable(handle));
    EXPECT_EQ(handle.read(), "");

    auto const sections = someSections(3);
    Bytes ts = packets(sections, 500);
    demux.feed(ts.data(), ts.size());
    demux.end();
    for (Bytes const & s : sections) {
        EXPECT_TRUE(pollsReadable(handle));
        EXPECT_EQ(handle.read(), std::string(s.begin(), s.end()));
    }
    EXPECT_FALSE(pollsReadable(handle));
    EXPECT_EQ(handle.read(), "");
    EXPECT_TRUE(handle.eof());

    // The PID is checked before the running filter is stopped, so a refused request leaves that
    // filter as it was.
    dmx_sct_filter_params bad = sectionFilter(0x2000);
    try {
        handle.protocol().setSectionFilter(&bad);
        ADD_FAILURE() << "PID 0x2000 taken";
    } catch (SystemException const & e) {
        EXPECT_EQ(e.err, EINVAL);
    }
}

TEST(TSDemuxHandles, AFullBufferLosesSectionsAndTheNextReadSaysSo)
{
    // Each packet at once, as the kernel's search takes them.
    SoftwareDemux demux(TSDemux::Framing::Packets188);
    TSDemuxSectionHandle handle(demux);
    // This has to precede setSectionFilter(), whose DMX_IMMEDIATE_START starts the filter and so
    // fixes the size.
    handle.protocol().setBufferSize(200);  // 199 usable: two of the 90-byte sections
    dmx_sct_filter_params f = sectionFilter(500);
    handle.protocol().setSectionFilter(&f);
    try {
        // The size must differ from 200: asking for the present size returns early, even on a
        // started filter.
        handle.protocol().setBufferSize(4096);
        ADD_FAILURE() << "a started filter took a new size";
    } catch (SystemException const & e) {
        EXPECT_EQ(e.err, EBUSY);
    }
    std::vector<Bytes> sections = {section(90, 1), section(90, 2), section(90, 3), section(90, 4)};
    Bytes ts = packets(sections, 500);
    demux.feed(ts.data(), ts.size());
    // Two sections leave 199 - 180 = 19 bytes. The third does not fit and sets the error; the
    // fourth is counted as lost because the error is still unread.
    EXPECT_EQ(demux.overflowLost(), 2u);
    EXPECT_TRUE(pollsReadable(handle));
    try {
        handle.read();
        ADD_FAILURE() << "no overflow reported";
    } catch (SystemException const & e) {
        EXPECT_EQ(e.err, EOVERFLOW);
    }
    // Reported once; what was buffered went with it, and reading goes on.
    EXPECT_EQ(handle.read(), "");
    // Reading the error emptied the buffer but did not stop the filter, so this section is taken
    // without a new start.
    Bytes more = packets({section(90, 5)}, 500);
    demux.feed(more.data(), more.size());
    demux.end();
    Bytes const fifth = section(90, 5);
    EXPECT_EQ(handle.read(), std::string(fifth.begin(), fifth.end()));
}

TEST(TSDemuxHandles, TsTapsGoToTheOneDvrHandle)
{
    SoftwareDemux demux;
    TSDemuxPESHandle tap(demux), other(demux);
    TSDemuxDvrHandle dvr(demux);
    EXPECT_EQ(dvr.protocol().available(), 188u);
    try {
        // The check for an open DVR comes before anything is changed, so the first handle keeps
        // working.
        TSDemuxDvrHandle second(demux);
        ADD_FAILURE() << "two DVR readers";
    } catch (SystemException const & e) {
        EXPECT_EQ(e.err, EBUSY);
    }
    dmx_pes_filter_params p{};
    p.pid = 271;
    p.output = DMX_OUT_TS_TAP;
    p.pes_type = DMX_PES_OTHER;
    p.flags = DMX_IMMEDIATE_START;
    tap.protocol().setPESFilter(&p);
    other.protocol().setPESFilter(&p);  // the same PID twice: each packet once
    // The 400-byte section makes three packets on PID 271; the one packet on PID 500 matches no
    // filter and must not reach the DVR.
    Bytes ts = concat(packets({section(400, 1)}, 271), packets({section(100, 2)}, 500));
    demux.feed(ts.data(), ts.size());
    demux.end();
    // The DVR buffer holds all 564 bytes, but each read offers available(), 188 bytes, and so
    // returns one packet.
    for (std::size_t at = 0; at < 3 * 188; at += 188)
        EXPECT_EQ(dvr.read(), std::string(ts.begin() + long(at), ts.begin() + long(at + 188)));
    EXPECT_EQ(dvr.read(), "");
    EXPECT_EQ(tap.read(), "");
}

TEST(TSDemuxHandles, AReaderFeedsFilesAndPipesFromTheLoopWithoutLosingAnything)
{
    // Many more sections than one filter buffer holds.
    auto const sections = someSections(300);
    Bytes const ts = packets(sections, 500);
    for (bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "pipe" : "regular file");
        int fd;
        if (pipe) {
            int fds[2];
            ASSERT_EQ(::pipe(fds), 0);
            // The writer is a child, so that the pipe fills and empties.
            pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::close(fds[0]);
                for (std::size_t at = 0; at < ts.size();) {
                    // 5000 is not a multiple of 188, so writes end in the middle of packets.
                    ssize_t n = ::write(fds[1], ts.data() + at, std::min<std::size_t>(5000, ts.size() - at));
                    if (n <= 0)
                        std::_Exit(1);
                    at += std::size_t(n);
                }
                // _Exit() skips the exit handlers and stdio buffers that the child inherited from
                // the test process.
                std::_Exit(0);
            }
            ::close(fds[1]);
            fd = fds[0];
        } else {
            FILE * f = std::tmpfile();
            ASSERT_TRUE(f);
            ASSERT_EQ(std::fwrite(ts.data(), 1, ts.size(), f), ts.size());
            std::fflush(f);
            // The duplicate keeps the unnamed file alive past fclose(). It shares its offset with
            // the stream, which stands at the end after writing, hence the flush before it and the
            // seek after it.
            fd = ::dup(::fileno(f));
            ::lseek(fd, 0, SEEK_SET);
            std::fclose(f);
        }
        SoftwareDemux demux;
        TSDemuxSectionHandle handle(demux);
        dmx_sct_filter_params f = sectionFilter(500);
        handle.protocol().setSectionFilter(&f);
        std::vector<Bytes> got;
        bool ended = false;
        // One event reads one section; the descriptor stays readable while more are held, so the
        // handler is called again for the next.
        Scheduler::instance().add(handle, [&](TSDemuxSectionHandle const & h, Scheduler::EventId) {
            std::string s = TSDemuxSectionHandle(h).read();
            got.emplace_back(s.begin(), s.end());
        }, Scheduler::EV_READ);
        // Ending the loop here means that `got` is complete only if the last section was read
        // before this callback runs.
        SoftwareDemuxReader reader(demux, fd, [&] {
            ended = true;
            Scheduler::instance().terminate();
        });
        reader.start();
        Scheduler::instance().process();
        // The handle goes at the end of this pass, so it must leave the Scheduler, which outlives
        // it, first.
        Scheduler::instance().remove(handle);
        EXPECT_TRUE(ended);
        EXPECT_EQ(got, sections);
        EXPECT_EQ(demux.overflowLost(), 0u);
        if (pipe) {
            // Reaps the child; status 0 says that it wrote the whole stream.
            int status = 0;
            ::wait(&status);
            EXPECT_EQ(status, 0);
        }
    }
}
