// SPDX-License-Identifier: BSD-2-Clause
#include "tools/dvbemu/Demux.hh"

#include <cerrno>
#include <cstring>
#include <random>
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>

#include "tools/dvbemu/tests/TestStream.hh"

using namespace velk::dvbemu;
using namespace velk::dvbemu::test;

namespace {

// Checks the demux by calling it directly, with no FUSE session and no real time. Filters are set
// with the kernel's DVB structures, packets are fed in, and the sections, errors, poll masks and
// counters that come out are compared with what went in. The fixture holds the demux, a clock that
// tests move by assignment, and one packetizer for each PID used, which goes on from feed to feed.
// Calls run in sequence, so a test opens a filter first, then feeds, then reads. The mask below is
// what poll reports when data waits; POLLERR joins it when an error does.
constexpr unsigned readable = POLLIN | POLLRDNORM | POLLPRI;

// Test rows fill this by position, as in {500, {0x3E}, {0xFF}, {}, flags, timeout}, so the order
// of the fields matters. Left at its defaults it passes any section on PID 500 and starts at once.
struct SectionFilter
{
    std::uint16_t pid = 500;
    std::vector<std::uint8_t> filter, mask, mode;
    std::uint32_t flags = DMX_IMMEDIATE_START;
    std::uint32_t timeout = 0;

    // The three vectors may be shorter than the kernel's arrays but not longer than
    // DMX_FILTER_SIZE, as the copies check no bounds.
    dmx_sct_filter_params params() const
    {
        dmx_sct_filter_params p;
        // Positions that a vector leaves out stay zero: a zero mask byte means not compared, a
        // zero mode byte means must be equal.
        std::memset(&p, 0, sizeof p);
        p.pid = pid;
        std::copy(filter.begin(), filter.end(), p.filter.filter);
        std::copy(mask.begin(), mask.end(), p.filter.mask);
        std::copy(mode.begin(), mode.end(), p.filter.mode);
        p.flags = flags;
        p.timeout = timeout;
        return p;
    }
};


class DemuxTest : public ::testing::Test
{
protected:
    // The demux asks the lambda for the time, so an assignment to clock takes effect at its next
    // call.
    DemuxTest() : demux([this] { return clock; }) {}

    // The filter runs on return if its flags hold DMX_IMMEDIATE_START; with flags 0 it is set but
    // waits for DMX_START.
    unsigned open(SectionFilter const & f)
    {
        unsigned id = 0;
        EXPECT_EQ(demux.openFilter(id), 0);
        auto p = f.params();
        EXPECT_EQ(demux.ioctl(id, DMX_SET_FILTER, 0, &p, sizeof p), 0);
        return id;
    }

    // Sends no DMX_START either: packets fed right afterwards reach the filter only if the flags
    // in p start it.
    unsigned openPes(dmx_pes_filter_params p)
    {
        unsigned id = 0;
        EXPECT_EQ(demux.openFilter(id), 0);
        EXPECT_EQ(demux.ioctl(id, DMX_SET_PES_FILTER, 0, &p, sizeof p), 0);
        return id;
    }

    void feed(Bytes const & ts) { demux.feed(ts.data(), ts.size()); }
    void feedSections(std::vector<Bytes> const & sections, std::uint16_t pid = 500)
    {
        feed(packetizer(pid).packets(sections, true));
    }
    // try_emplace builds a packetizer at the first use of a PID and finds the same one afterwards,
    // so its state carries over between feeds. The returned reference stays valid when other PIDs
    // are added, since a std::map does not move its elements.
    Packetizer & packetizer(std::uint16_t pid)
    {
        return packetizers.try_emplace(pid, pid).first->second;
    }

    // Expects an answer at once: with the default request an empty buffer is answered with EAGAIN
    // in r.error. A read that has to wait returns false from the demux, so tests of blocking reads
    // call it themselves.
    ReadRequest read(unsigned id, std::size_t count = 4096)
    {
        ReadRequest r;
        r.count = count;
        EXPECT_TRUE(demux.read(id, r));
        return r;
    }

    // Collects reads until EAGAIN; another error fails the test and ends the loop too. Use it only
    // on a filter that has been set: one with nothing set answers with success and no data, and
    // the loop would not end.
    std::vector<Bytes> readAll(unsigned id)
    {
        std::vector<Bytes> out;
        for (;;) {
            ReadRequest r = read(id);
            if (r.error == EAGAIN)
                return out;
            EXPECT_EQ(r.error, 0) << std::strerror(r.error);
            if (r.error)
                return out;
            out.push_back(r.data);
        }
    }

    // In milliseconds. Declared before demux so that it is initialized before the demux gets the
    // lambda that reads it.
    std::uint64_t clock = 1000;
    Demux demux;
    std::map<std::uint16_t, Packetizer> packetizers;
};

} // namespace

// Each row sets one filter, feeds the same section and expects either that section back or
// nothing.
TEST_F(DemuxTest, SectionFilterMatching)
{
    // Section bytes: 3E B0 len | 11 22 C3 44 55 | ... ; filter byte 0 is the
    // table id, filter bytes 1.. meet section bytes 3.., past the length.
    Bytes s = section(0x3E, {0x11, 0x22, 0xC3, 0x44, 0x55, 0x66, 0x77});
    // Leaving out mask and mode entries means zero, so a row names just the bytes it is about.
    struct Case { char const * what; SectionFilter f; bool passes; };
    // Where mode bits are set, one differing bit among them is enough. With filter 00 11 20 and
    // mode 00 FF FF, section byte 3 is 11 and equal, but byte 4 is 22 and not 20, so the section
    // passes; with 22 as the last filter byte nothing differs and it is rejected. A masked byte
    // beyond the section's end rejects it in either mode: filter byte 12 would meet byte 14 of a
    // section whose last is 13.
    std::vector<Case> cases = {
        {"no mask passes all", {}, true},
        {"table id equal", {500, {0x3E}, {0xFF}, {}}, true},
        {"table id differs", {500, {0x3F}, {0xFF}, {}}, false},
        {"masked bits only", {500, {0x3F}, {0xFE}, {}}, true},
        {"byte 3 through filter byte 1", {500, {0x3E, 0x11}, {0xFF, 0xFF}, {}}, true},
        {"byte 3 wrong", {500, {0x3E, 0x12}, {0xFF, 0xFF}, {}}, false},
        {"length bytes are not compared", {500, {0x3E, 0x11, 0x22}, {0xFF, 0xFF, 0xFF}, {}}, true},
        {"section_number byte 6 through filter byte 4", {500, {0, 0, 0, 0, 0x44}, {0, 0, 0, 0, 0xFF}, {}}, true},
        {"filter byte 3 is section byte 5", {500, {0, 0, 0, 0x44}, {0, 0, 0, 0xFF}, {}}, false},
        {"mode: must differ, differs", {500, {0x3F}, {0xFF}, {0xFF}}, true},
        {"mode: must differ, equal", {500, {0x3E}, {0xFF}, {0xFF}}, false},
        {"mode: one differing bit is enough",
         {500, {0x00, 0x11, 0x20}, {0x00, 0xFF, 0xFF}, {0x00, 0xFF, 0xFF}}, true},
        {"mode: all equal bits reject",
         {500, {0x00, 0x11, 0x22}, {0x00, 0xFF, 0xFF}, {0x00, 0xFF, 0xFF}}, false},
        {"equality and difference together",
         {500, {0x3E, 0x11, 0x00}, {0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0xFF}}, true},
        {"equality fails though difference holds",
         {500, {0x3D, 0x11, 0x00}, {0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0xFF}}, false},
        {"other PID", {501, {}, {}, {}}, false},
        // The section is 14 bytes: filter byte 11 meets byte 13, its last.
        {"a masked byte that is the section's last", {500, {0x3E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, s[13]},
                                                      {0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF}, {}}, true},
        {"a masked byte past the section's end", {500, {0x3E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                                  {0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}, {}}, false},
        {"a must-differ byte past the section's end", {500, {0x3E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                                       {0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF},
                                                       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF}}, false},
    };
    for (auto const & c : cases) {
        // Names the row in a failure, since all rows share the same checks.
        SCOPED_TRACE(c.what);
        unsigned id = open(c.f);
        feedSections({s});
        auto got = readAll(id);
        EXPECT_EQ(got.size(), c.passes ? 1u : 0u);
        // EXPECT_EQ above does not stop the test, so got[0] must be guarded against an empty
        // result.
        if (c.passes && !got.empty()) {
            EXPECT_EQ(got[0], s);
        }
        // Without this the filters of earlier rows would go on collecting sections and use up the
        // demux's limited filter slots.
        demux.closeFilter(id);
    }
}

TEST_F(DemuxTest, CrcCheckDropsOnlyBrokenSyntaxSections)
{
    Bytes good = sectionOfSize(0x3E, 100, 1), bad = badCrc(sectionOfSize(0x3E, 100, 2));
    Bytes noSyntax = sectionOfSize(0x3E, 50, 3, false);
    noSyntax.back() ^= 0xFF;  // no CRC to check without section_syntax_indicator
    // The altered last byte of noSyntax must not matter here, although this filter asks for the
    // CRC check.
    unsigned checked = open({500, {0x3E}, {0xFF}, {}, DMX_IMMEDIATE_START | DMX_CHECK_CRC});
    feedSections({good, bad, noSyntax});
    EXPECT_EQ(readAll(checked), (std::vector<Bytes>{good, noSyntax}));
    demux.closeFilter(checked);

    // The first filter is closed by now, so this one's flags alone decide for the PID, and the
    // broken section comes through.
    unsigned unchecked = open({500, {0x3E}, {0xFF}, {}});
    feedSections({good, bad});
    EXPECT_EQ(readAll(unchecked), (std::vector<Bytes>{good, bad}));

    // A closed filter keeps its statistics: two entries, in the order of opening, though one
    // filter is still open.
    auto stats = demux.filterStats();
    ASSERT_EQ(stats.size(), 2u);
    EXPECT_EQ(stats[0].crcDropped, 1u);
    EXPECT_EQ(stats[0].sections, 2u);
    EXPECT_EQ(stats[1].crcDropped, 0u);
}

// Filters on one PID share its feed, and the CRC check belongs to the feed: the filter that starts
// it decides for those that join later.
TEST_F(DemuxTest, FirstFilterOnAPidDecidesTheCrcCheck)
{
    Bytes good = sectionOfSize(0x3E, 60, 1), bad = badCrc(sectionOfSize(0x3E, 60, 2));
    unsigned first = open({500, {}, {}, {}, DMX_IMMEDIATE_START});
    unsigned second = open({500, {}, {}, {}, DMX_IMMEDIATE_START | DMX_CHECK_CRC});
    feedSections({good, bad});
    EXPECT_EQ(readAll(second).size(), 2u) << "the PID's feed does not check";
    EXPECT_EQ(readAll(first).size(), 2u);
    // Once every filter on the PID has stopped, the next start decides anew.
    demux.closeFilter(first);
    demux.closeFilter(second);
    // The same pair in the opposite order: now the filter without the flag loses the broken
    // section too.
    unsigned checking = open({500, {}, {}, {}, DMX_IMMEDIATE_START | DMX_CHECK_CRC});
    unsigned lax = open({500, {}, {}, {}, DMX_IMMEDIATE_START});
    feedSections({good, bad});
    EXPECT_EQ(readAll(lax), std::vector<Bytes>{good});
    EXPECT_EQ(readAll(checking), std::vector<Bytes>{good});
}

TEST_F(DemuxTest, EveryReadReturnsOneWholeSection)
{
    unsigned id = open({});
    std::vector<Bytes> sections;
    // Together 4332 bytes, so all five fit in the default buffer at once. Size 3 is a bare header
    // without syntax indicator or CRC, and 4096 just fills the count that read() asks for by
    // default.
    for (std::size_t size : {16, 3, 17, 4096, 200})
        sections.push_back(size == 3 ? section(0x3E, {}, false) : sectionOfSize(0x3E, size, 9));
    feedSections(sections);
    EXPECT_EQ(readAll(id), sections);
}

TEST_F(DemuxTest, SmallReadsSplitASection)
{
    unsigned id = open({});
    Bytes a = sectionOfSize(0x3E, 40, 1), b = sectionOfSize(0x3E, 20, 2);
    feedSections({a, b});
    // The header first, byte by byte, then the rest of the section at most:
    // a read never runs into the next section.
    Bytes got;
    // Of the 40 bytes of a, three reads take the header, the fourth takes 10 bytes, and the last
    // asks for 4096 but gets the remaining 27.
    for (std::size_t count : {1, 1, 1, 10, 4096}) {
        ReadRequest r = read(id, count);
        ASSERT_EQ(r.error, 0);
        got.insert(got.end(), r.data.begin(), r.data.end());
    }
    EXPECT_EQ(got, a);
    ReadRequest r = read(id, 2);
    EXPECT_EQ(r.data, Bytes(b.begin(), b.begin() + 2));
    r = read(id, 4096);  // the last header byte and the body
    EXPECT_EQ(r.data, Bytes(b.begin() + 2, b.end()));
    EXPECT_EQ(read(id).error, EAGAIN);
    // Seven successful reads, yet two sections: parts of a section are not counted as sections of
    // their own.
    EXPECT_EQ(demux.filterStats()[0].sections, 2u);
}

// An answer the kernel refused (its reader had gone) leaves the read
// counts, so that what the emulator reports read is what was received.
TEST_F(DemuxTest, UndeliveredReadsLeaveTheReadCounts)
{
    unsigned id = open({});
    Bytes a = sectionOfSize(0x3E, 40, 1), b = sectionOfSize(0x3E, 20, 2);
    feedSections({a, b});
    ReadRequest r = read(id);
    ASSERT_EQ(r.data, a);
    EXPECT_EQ(r.sections, 1u);
    // Takes the answer back out of the counters but does not put the data back in the buffer: the
    // next read gives b, not a again.
    demux.undelivered(id, r);
    EXPECT_EQ(read(id).data, b);
    FilterStats s = demux.filterStats()[0];
    // Two sections of 40 and 20 bytes were read; taking back a leaves one section and 20 bytes.
    EXPECT_EQ(s.sections, 1u);
    EXPECT_EQ(s.bytes, b.size());
    EXPECT_EQ(s.undelivered, 1u);

    openPes(pesFilter(271));
    ASSERT_EQ(demux.openDvr(O_RDONLY), 0);
    Bytes p = tsPacket(271, false, 0, Bytes(184, 1));
    feed(concat({p, p}));
    ReadRequest d;
    d.count = 188;
    ASSERT_TRUE(demux.readDvr(d));
    demux.undelivered(Demux::dvr, d);
    // A new request, so that nothing from the refused answer remains in it.
    d = ReadRequest{};
    d.count = 188;
    ASSERT_TRUE(demux.readDvr(d));
    // Two packets make 376 bytes read, of which 188 are taken back. For dvr0 the undelivered count
    // is in bytes, for a section filter in sections.
    EXPECT_EQ(demux.dvrStats().bytes, 188u);
    EXPECT_EQ(demux.dvrStats().undelivered, 188u);
}

TEST_F(DemuxTest, BlockingReadWaitsForTheNextSection)
{
    unsigned id = open({});
    ReadRequest r;
    r.count = 4096;
    r.nonblock = false;
    // False means no answer yet: the request stays with the caller, to be tried again.
    EXPECT_FALSE(demux.read(id, r));
    Bytes s = sectionOfSize(0x3E, 30, 1);
    feedSections({s});
    // The set of changed files tells the caller which waiting reads to retry; the feed must have
    // put this filter in it.
    EXPECT_TRUE(demux.takeChanged().count(id));
    EXPECT_TRUE(demux.read(id, r));
    EXPECT_EQ(r.data, s);
}

// One byte of a buffer's size stays unused, as in BufferSizeRequests, where 300 bytes hold 299.
TEST_F(DemuxTest, DefaultBufferHolds8191BytesAndOverflowIsLatchedOnce)
{
    unsigned id = open({});
    Bytes a = sectionOfSize(0x3E, 4096, 1), b = sectionOfSize(0x3E, 4095, 2),
          c = section(0x3E, {}, false);
    // 4096 + 4095 = 8191 fits exactly; 3 more bytes do not.
    feedSections({a, b});
    EXPECT_EQ(demux.poll(id), readable);
    // Two sections are dropped here, but the reader sees a single EOVERFLOW. That read also throws
    // away a and b, which were complete.
    feedSections({c, sectionOfSize(0x3E, 100, 4)});
    EXPECT_EQ(demux.poll(id), readable | POLLERR);
    EXPECT_EQ(read(id).error, EOVERFLOW);
    // The buffer was flushed with the error; reading goes on.
    EXPECT_EQ(read(id).error, EAGAIN);
    EXPECT_EQ(demux.poll(id), 0u);
    Bytes d = sectionOfSize(0x3E, 50, 5);
    feedSections({d});
    EXPECT_EQ(readAll(id), std::vector<Bytes>{d});
    auto stats = demux.filterStats()[0];
    EXPECT_EQ(stats.overflowLost, 4u);  // c and the next one dropped, a and b flushed
    EXPECT_EQ(stats.sections, 1u);
}

TEST_F(DemuxTest, BufferSizeRequests)
{
    unsigned id = 0;
    ASSERT_EQ(demux.openFilter(id), 0);
    EXPECT_EQ(demux.ioctl(id, DMX_SET_BUFFER_SIZE, 0, nullptr, 0), EINVAL);
    EXPECT_EQ(demux.ioctl(id, DMX_SET_BUFFER_SIZE, 300, nullptr, 0), 0);
    auto p = SectionFilter{}.params();
    ASSERT_EQ(demux.ioctl(id, DMX_SET_FILTER, 0, &p, sizeof p), 0);
    // The size cannot change while the filter runs; asking for the size it already has succeeds
    // all the same.
    EXPECT_EQ(demux.ioctl(id, DMX_SET_BUFFER_SIZE, 600, nullptr, 0), EBUSY);
    EXPECT_EQ(demux.ioctl(id, DMX_SET_BUFFER_SIZE, 300, nullptr, 0), 0) << "same size";
    // 299 usable bytes: a 300-byte section is dropped, a 299-byte one fits.
    feedSections({sectionOfSize(0x3E, 300, 1)});
    // Even with an empty buffer, a section that can never fit is reported as an overflow rather
    // than skipped silently.
    EXPECT_EQ(read(id).error, EOVERFLOW);
    feedSections({sectionOfSize(0x3E, 299, 2)});
    EXPECT_EQ(read(id).data.size(), 299u);
    EXPECT_EQ(demux.ioctl(id, DMX_STOP, 0, nullptr, 0), 0);
    EXPECT_EQ(demux.ioctl(id, DMX_SET_BUFFER_SIZE, 600, nullptr, 0), 0);
}

TEST_F(DemuxTest, RequestErrors)
{
    unsigned id = 0;
    ASSERT_EQ(demux.openFilter(id), 0);
    EXPECT_EQ(demux.ioctl(id, DMX_START, 0, nullptr, 0), EINVAL) << "no filter set";
    EXPECT_EQ(demux.ioctl(id, DMX_STOP, 0, nullptr, 0), 0);
    EXPECT_EQ(demux.ioctl(id, DMX_GET_STC, 0, nullptr, 0), ENOTTY);
    EXPECT_EQ(demux.ioctl(id, 0x1234, 0, nullptr, 0), ENOTTY);
    SectionFilter outOfRange;
    // The first value past the 13-bit PIDs. Section filters refuse it, while PES filters take
    // 0x2000 to mean every PID, which is why the table below uses 0x2001.
    outOfRange.pid = 0x2000;
    auto p = outOfRange.params();
    EXPECT_EQ(demux.ioctl(id, DMX_SET_FILTER, 0, &p, sizeof p), EINVAL) << "PID out of range";
    // Without the immediate start the same bad PID is accepted, and DMX_START is the call that
    // fails.
    p.flags = 0;
    EXPECT_EQ(demux.ioctl(id, DMX_SET_FILTER, 0, &p, sizeof p), 0) << "checked at start";
    EXPECT_EQ(demux.ioctl(id, DMX_START, 0, nullptr, 0), EINVAL);
    // Enum fields as a caller may fill them: with any number.
    auto setRaw = [](auto & field, unsigned value) {
        // memcpy below writes sizeof value bytes, so a field of another size would be overrun or
        // half filled. Copying the bytes also avoids converting an out-of-range number to the enum
        // type.
        static_assert(sizeof field == sizeof value);
        std::memcpy(&field, &value, sizeof value);
    };
    struct { char const * what; unsigned output, pesType; std::uint16_t pid; } const badPes[] = {
        {"pes_type past DMX_PES_OTHER", DMX_OUT_TAP, 21, 271},
        {"pes_type far out", DMX_OUT_TAP, 0xFFFFFFFFu, 271},
        {"output past DMX_OUT_TSDEMUX_TAP", DMX_OUT_TSDEMUX_TAP + 1, DMX_PES_OTHER, 271},
        {"output 99", 99, DMX_PES_OTHER, 271},
        {"PID past 0x2000", DMX_OUT_TAP, DMX_PES_OTHER, 0x2001},
    };
    for (auto const & row : badPes) {
        auto pes = pesFilter(row.pid);
        setRaw(pes.output, row.output);
        setRaw(pes.pes_type, row.pesType);
        EXPECT_EQ(demux.ioctl(id, DMX_SET_PES_FILTER, 0, &pes, sizeof pes), EINVAL) << row.what;
        // A refused request must leave the filter idle, without data or a pending error.
        EXPECT_EQ(demux.poll(id), 0u) << row.what << ": nothing runs";
    }
    // Nothing set: a read returns nothing at all, as the driver's unallocated buffer does.
    unsigned fresh = 0;
    ASSERT_EQ(demux.openFilter(fresh), 0);
    // Success with no data, unlike the EAGAIN of a filter that is set but empty.
    EXPECT_EQ(read(fresh).error, 0);
    EXPECT_TRUE(read(fresh).data.empty());
    EXPECT_EQ(demux.poll(fresh), 0u);
}

TEST_F(DemuxTest, TooManyFilters)
{
    std::vector<unsigned> ids(Demux::maxFilters);
    for (auto & id : ids)
        ASSERT_EQ(demux.openFilter(id), 0);
    unsigned extra = 0;
    EXPECT_EQ(demux.openFilter(extra), EMFILE);
    // Closing any one filter, here one from the middle, makes room for a new one.
    demux.closeFilter(ids[7]);
    EXPECT_EQ(demux.openFilter(extra), 0);
}

TEST_F(DemuxTest, StartStopAndOneShot)
{
    unsigned id = open({500, {}, {}, {}, 0});
    feedSections({sectionOfSize(0x3E, 20, 1)});
    EXPECT_EQ(demux.poll(id), 0u) << "set but not started";
    EXPECT_EQ(demux.ioctl(id, DMX_START, 0, nullptr, 0), 0);
    Bytes a = sectionOfSize(0x3E, 20, 2);
    feedSections({a});
    EXPECT_EQ(demux.ioctl(id, DMX_STOP, 0, nullptr, 0), 0);
    EXPECT_EQ(demux.poll(id), 0u);
    EXPECT_EQ(demux.ioctl(id, DMX_START, 0, nullptr, 0), 0);
    // Section a was in the buffer when the filter stopped; EAGAIN shows that it did not survive
    // until the restart.
    EXPECT_EQ(read(id).error, EAGAIN) << "stopping flushed the buffer";

    unsigned once = open({500, {}, {}, {}, DMX_IMMEDIATE_START | DMX_ONESHOT});
    // The one-shot filter stops itself after a, so the second section goes just to the other
    // filter, which is still running.
    feedSections({a, sectionOfSize(0x3E, 20, 3)});
    EXPECT_EQ(readAll(once), std::vector<Bytes>{a});
    EXPECT_EQ(readAll(id).size(), 2u);
    feedSections({a});
    EXPECT_TRUE(readAll(once).empty());
    // Its settings outlast the stop: DMX_START arms it again for one more section.
    EXPECT_EQ(demux.ioctl(once, DMX_START, 0, nullptr, 0), 0);
    feedSections({a});
    EXPECT_EQ(readAll(once), std::vector<Bytes>{a});
}

TEST_F(DemuxTest, TimeoutWithoutASection)
{
    unsigned id = open({500, {}, {}, {}, DMX_IMMEDIATE_START, 500});
    // The clock stands at 1000 and the filter allows 500 ms.
    EXPECT_EQ(demux.nextDeadline(), std::optional<std::uint64_t>(1500));
    clock = 1499;
    demux.expire(clock);
    EXPECT_EQ(demux.poll(id), 0u);
    // The deadline itself already counts as expired; 1499 did not.
    clock = 1500;
    demux.expire(clock);
    EXPECT_EQ(demux.poll(id), readable | POLLERR);
    // The unread timeout counts as something the reader has yet to fetch, so the emulator would
    // not take the readers to be done.
    EXPECT_FALSE(demux.drained());
    EXPECT_EQ(read(id).error, ETIMEDOUT);
    EXPECT_EQ(read(id).error, EAGAIN);
    feedSections({sectionOfSize(0x3E, 20, 1)});
    EXPECT_EQ(read(id).error, EAGAIN) << "a timed-out filter stays stopped";

    // The first section disarms the timeout for good.
    unsigned fed = open({500, {}, {}, {}, DMX_IMMEDIATE_START, 500});
    feedSections({sectionOfSize(0x3E, 20, 1)});
    // The first filter's deadline has expired and this one's, 2000, went with its section, so none
    // is left.
    EXPECT_FALSE(demux.nextDeadline());
    // Far past 2000: a deadline that was still armed would show up as ETIMEDOUT in the reads
    // below.
    clock = 5000;
    demux.expire(clock);
    EXPECT_EQ(read(fed).data.size(), 20u);
    EXPECT_EQ(read(fed).error, EAGAIN);
}

TEST_F(DemuxTest, TsTapRoutesPacketsToTheDvrReader)
{
    unsigned id = openPes(pesFilter(271));
    Bytes p1 = tsPacket(271, false, 0, Bytes(184, 1)), other = tsPacket(272, false, 0, {});
    // Fed before dvr0 has a reader, so p1 must not appear in what is read later.
    feed(concat({p1, other}));
    EXPECT_EQ(demux.pollDvr(O_RDONLY), 0u) << "no reader yet: packets dropped";
    ASSERT_EQ(demux.openDvr(O_RDONLY), 0);
    EXPECT_EQ(demux.openDvr(O_RDONLY), EBUSY);
    EXPECT_EQ(demux.openDvr(O_RDWR), EOPNOTSUPP);
    EXPECT_EQ(demux.poll(id), 0u) << "the demux file itself never gets data";
    Bytes p2 = tsPacket(271, false, 1, Bytes(184, 2));
    feed(concat({p1, other, p2}));
    // A second TS-tap filter on the PID does not duplicate packets.
    openPes(pesFilter(271));
    // Two filters now tap this PID, but dvr0 gets the packet once.
    feed(p2);
    EXPECT_EQ(demux.pollDvr(O_RDONLY), readable);
    std::vector<Bytes> reads;
    for (;;) {
        ReadRequest r;
        r.count = 188;
        ASSERT_TRUE(demux.readDvr(r));
        if (r.error)
            break;
        reads.push_back(r.data);
    }
    // The last p2 is the one fed while two taps were open; a duplicate would add a fourth entry.
    EXPECT_EQ(reads, (std::vector<Bytes>{p1, p2, p2}));
    // A larger read gets what is there, up to its size.
    feed(concat({p1, p2}));
    ReadRequest big;
    big.count = 300;
    ASSERT_TRUE(demux.readDvr(big));
    // 376 bytes are waiting and the read ends inside the second packet: dvr0 is a byte stream and
    // keeps no packet borders.
    EXPECT_EQ(big.data.size(), 300u);
    // The 76 bytes left over from that read go with the reader.
    demux.closeDvr(O_RDONLY);
    EXPECT_EQ(demux.openDvr(O_RDONLY), 0);
    EXPECT_EQ(demux.pollDvr(O_RDONLY), 0u) << "a new reader starts empty";
    EXPECT_EQ(demux.pollDvr(O_WRONLY), unsigned(POLLOUT | POLLWRNORM | POLLPRI));
}

TEST_F(DemuxTest, DvrBufferOverflow)
{
    openPes(pesFilter(0x2000));  // every PID
    ASSERT_EQ(demux.openDvr(O_RDONLY), 0);
    Bytes p = tsPacket(17, false, 0, {});
    // Whole packets that fit when one byte stays unused; the division rounds down.
    std::size_t fits = (Demux::dvrBufferSize - 1) / 188;
    EXPECT_EQ(fits, 10239u);
    for (std::size_t i = 0; i < fits; ++i)
        feed(p);
    EXPECT_EQ(demux.pollDvr(O_RDONLY), readable);
    // No room for another packet: this is what tells a feeder paced by its readers to wait.
    EXPECT_TRUE(demux.ready() == false);
    // Fed in spite of that, as when playing at a fixed rate, so the packet is lost and the error
    // is set.
    feed(p);
    EXPECT_EQ(demux.pollDvr(O_RDONLY), readable | POLLERR);
    ReadRequest r;
    r.count = 188;
    ASSERT_TRUE(demux.readDvr(r));
    EXPECT_EQ(r.error, EOVERFLOW);
    EXPECT_EQ(demux.pollDvr(O_RDONLY), 0u);
    // Counted in packets: the 10239 that the error flushed and the one that did not fit.
    EXPECT_EQ(demux.dvrStats().overflowLost, fits + 1);
}

// One packet, three outputs: DMX_OUT_TSDEMUX_TAP gives all 188 bytes, DMX_OUT_TAP the 184 bytes of
// payload, and DMX_OUT_DECODER nothing to read.
TEST_F(DemuxTest, OtherTapOutputsFillTheDemuxFile)
{
    unsigned whole = openPes(pesFilter(271, DMX_OUT_TSDEMUX_TAP));
    unsigned payload = openPes(pesFilter(271, DMX_OUT_TAP));
    unsigned decoder = openPes(pesFilter(271, DMX_OUT_DECODER));
    Bytes p = tsPacket(271, false, 0, Bytes(184, 7));
    feed(p);
    EXPECT_EQ(read(whole, 4096).data, p);
    EXPECT_EQ(read(payload, 4096).data, Bytes(184, 7));
    EXPECT_EQ(read(decoder).error, EAGAIN);
}

TEST_F(DemuxTest, DvrWriterSwitchesToMemoryInput)
{
    EXPECT_TRUE(demux.frontendConnected());
    // Opening dvr0 for writing disconnects the frontend until the writer closes it; filters then
    // get what is written.
    ASSERT_EQ(demux.openDvr(O_WRONLY), 0);
    EXPECT_FALSE(demux.frontendConnected());
    unsigned id = open({});
    Bytes s = sectionOfSize(0x3E, 77, 1);
    Bytes ts = packetizer(500).packets({s});
    demux.writeDvr(ts.data(), ts.size());
    EXPECT_EQ(readAll(id), std::vector<Bytes>{s});
    demux.closeDvr(O_WRONLY);
    EXPECT_TRUE(demux.frontendConnected());
}

// Cuts the same stream at random places and expects the same sections, so a packet split over
// several calls must be put together again.
TEST_F(DemuxTest, PacketSearchFindsPacketsInAnyChunking)
{
    std::vector<Bytes> sections;
    for (int i = 0; i < 40; ++i)
        sections.push_back(sectionOfSize(0x3E, 10 + i * 37, std::uint8_t(i)));
    Bytes ts = Packetizer(500).packets(sections);
    // A fixed seed, so a failing round can be repeated.
    std::mt19937 rng(3);
    for (int round = 0; round < 20; ++round) {
        // A demux of its own for each round, so no partial packet or section is carried over; the
        // fixture's helpers work on its own demux and cannot be used here.
        Demux d;
        unsigned id = 0;
        d.openFilter(id);
        auto p = SectionFilter{}.params();
        d.ioctl(id, DMX_SET_FILTER, 0, &p, sizeof p);
        std::vector<Bytes> got;
        for (std::size_t at = 0; at < ts.size();) {
            // Pieces of 0 to 399 bytes: empty ones, parts of a packet, and more than two packets
            // at once.
            std::size_t n = std::min<std::size_t>(rng() % 400, ts.size() - at);
            d.feed(ts.data() + at, n);
            at += n;
            // Emptied after each piece, because the 40 sections come to 29260 bytes and would
            // overflow the default buffer.
            for (;;) {
                ReadRequest r;
                r.count = 4096;
                d.read(id, r);
                if (r.error)
                    break;
                got.push_back(r.data);
            }
        }
        ASSERT_EQ(got, sections) << "round " << round;
    }
}

TEST_F(DemuxTest, PacketSearchSkipsGarbage)
{
    unsigned id = open({});
    Bytes a = sectionOfSize(0x3E, 100, 1), b = sectionOfSize(0x3E, 100, 2);
    Bytes pa = packetizer(500).packets({a}), pb = packetizer(500).packets({b});
    // 0x47 is the sync byte; its complement keeps the garbage free of anything that looks like a
    // packet start. The five zeros test that the search finds its way again after a good packet.
    feed(concat({Bytes{0x00, 0x12, 0x47 ^ 0xFF}, pa, Bytes(5, 0x00), pb}));
    EXPECT_EQ(readAll(id), (std::vector<Bytes>{a, b}));
    // Each 100-byte section fits in one packet, and the skipped bytes are not counted as packets.
    EXPECT_EQ(demux.packetsIn(), 2u);
}

// ready() asks whether one more packet can be fed without loss, drained() whether the readers have
// fetched everything. A buffer with data can therefore be ready but not drained.
TEST_F(DemuxTest, ReadyAndDrained)
{
    EXPECT_TRUE(demux.ready());
    EXPECT_TRUE(demux.drained());
    unsigned id = open({});
    feedSections({sectionOfSize(0x3E, 4096, 1)});
    EXPECT_FALSE(demux.drained());
    // 4095 bytes free: one more packet may complete up to 184 bytes.
    EXPECT_TRUE(demux.ready());
    // Leaves 95 bytes free, less than the 184 that a packet may complete.
    feedSections({sectionOfSize(0x3E, 4000, 2)});
    EXPECT_FALSE(demux.ready());
    readAll(id);
    EXPECT_TRUE(demux.ready());
    EXPECT_TRUE(demux.drained());
    // An error waiting to be read holds the feed as well.
    feedSections({sectionOfSize(0x3E, 4096, 3), sectionOfSize(0x3E, 4096, 4)});
    EXPECT_FALSE(demux.ready());
    EXPECT_FALSE(demux.drained());
    // Two sections of 4096 bytes exceed 8191 by one. Reading the error flushes the buffer, which
    // makes the demux ready again.
    EXPECT_EQ(read(id).error, EOVERFLOW);
    EXPECT_TRUE(demux.ready());
    // A buffer too small for any section does not hold the feed forever.
    demux.ioctl(id, DMX_STOP, 0, nullptr, 0);
    // Nine usable bytes can never take the 184 that ready() looks for, so such a filter has to be
    // left out of the decision.
    demux.ioctl(id, DMX_SET_BUFFER_SIZE, 10, nullptr, 0);
    demux.ioctl(id, DMX_START, 0, nullptr, 0);
    EXPECT_TRUE(demux.ready());
}

// Mainly a test that nothing crashes or hangs; of the results, it checks just that a read never
// returns more than was asked for.
TEST_F(DemuxTest, SurvivesArbitraryInput)
{
    // Broken packets of the PIDs the filters watch, so that unit starts,
    // pointer fields, counters and lengths take every value.
    std::vector<unsigned> ids = {open({}), open({500, {0x3E}, {0xFF}, {}, DMX_IMMEDIATE_START | DMX_CHECK_CRC}),
                                 openPes(pesFilter(500, DMX_OUT_TAP)),
                                 openPes(pesFilter(0x2000, DMX_OUT_TSDEMUX_TAP)),
                                 openPes(pesFilter(500))};
    ASSERT_EQ(demux.openDvr(O_RDONLY), 0);
    std::mt19937 rng(11);
    for (int round = 0; round < 300; ++round) {
        Bytes data;
        for (unsigned n = rng() % 20; n > 0; --n) {
            // Mostly packets of PID 500 with random flags, counters,
            // adaptation fields and section-like payloads; some garbage.
            Bytes p = {0x47, std::uint8_t((rng() & 0xE0) | 0x01), 0xF4, std::uint8_t(rng())};
            // Sets the payload bit in three packets out of four, so that most of them get as far
            // as the section code.
            p[3] |= rng() % 4 ? 0x10 : 0;
            while (p.size() < 188) {
                // Half of the choices below 4 are special: table id 0x3E, small values from 0 to 7
                // that can pass for pointers or high length bits, and 0xFF as stuffing; the rest
                // are random.
                unsigned r = rng() % 8;
                p.push_back(r == 0 ? 0x3E : r == 1 ? std::uint8_t(rng() % 8) : r == 2 ? 0xFF
                                                                           : std::uint8_t(rng()));
            }
            // One packet in ten is cut to 0 to 187 bytes, so the next one starts where the search
            // does not expect it.
            if (rng() % 10 == 0)
                p.resize(rng() % 188);
            data.insert(data.end(), p.begin(), p.end());
        }
        demux.feed(data.data(), data.size());
        for (unsigned id : ids) {
            // Errors such as EOVERFLOW are expected here and not checked. The count is at least 1,
            // and varied so that sections are also read in parts.
            ReadRequest r = read(id, 1 + rng() % 5000);
            EXPECT_LE(r.data.size(), r.count);
        }
        ReadRequest r;
        r.count = 1 + rng() % 5000;
        demux.readDvr(r);
        EXPECT_LE(r.data.size(), r.count);
    }
}
