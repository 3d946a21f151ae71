// SPDX-License-Identifier: BSD-2-Clause
#include "Examples/DVBdec/TSDatagrams.hh"

#include <string>
#include <vector>
#include <gtest/gtest.h>

using dvbdec::TSDatagrams;

namespace {

typedef std::vector<unsigned char> Bytes;

// A TS packet of `pid` with continuity counter `cc`; its first payload
// byte is `tag`, to tell the packets apart downstream.
Bytes tsPacket(unsigned pid, unsigned cc, unsigned char tag)
{
    Bytes p(188, 0xFF);
    p[0] = 0x47;
    p[1] = pid >> 8 & 0x1F;
    p[2] = pid & 0xFF;
    p[3] = 0x10 | (cc & 0x0F);  // payload only
    p[4] = tag;
    return p;
}

// RTP version 2, payload type 33 (MP2T), with `csrc` contributing sources,
// an extension of `extWords` words when `ext`, and `padding` bytes.
Bytes rtp(unsigned seq, Bytes const & payload, unsigned csrc = 0, bool ext = false,
          unsigned extWords = 0, unsigned char padding = 0)
{
    Bytes d;
    // Room for all of it first: GCC 12 warns of array bounds in the vector's
    // growth from a short initial size otherwise.
    d.reserve(12 + 4 * csrc + 4 + 4 * extWords + payload.size() + padding);
    for (unsigned b : { 0x80u | (padding ? 0x20u : 0) | (ext ? 0x10u : 0) | csrc, 33u, seq >> 8 & 0xFF,
                        seq & 0xFF, 0u, 0u, 0u, 1u, 0xCAu, 0xFEu, 0xBAu, 0xBEu })
        d.push_back(std::uint8_t(b));
    d.resize(d.size() + 4 * csrc, 0x11);
    if (ext) {
        for (unsigned b : { 0xBEu, 0xDEu, 0u, extWords })
            d.push_back(std::uint8_t(b));
        d.resize(d.size() + 4 * extWords, 0x22);
    }
    d.insert(d.end(), payload.begin(), payload.end());
    if (padding) {
        d.resize(d.size() + padding - 1, 0);
        d.push_back(padding);
    }
    return d;
}

struct Receiver
{
    explicit Receiver(unsigned window = 8)
        : datagrams(
            [this](unsigned char const * data, std::size_t size) {
                for (std::size_t i = 0; i < size; i += 188)
                    tags.push_back(data[i + 4]);
                sizes.push_back(size);
            },
            [this](std::string const & what) { reports.push_back(what); }, window)
    {}

    void put(Bytes const & d) { datagrams.datagram(d.data(), d.size()); }

    TSDatagrams datagrams;
    std::vector<unsigned> tags;
    std::vector<std::size_t> sizes;
    std::vector<std::string> reports;
};

TEST(TSDatagrams, PlainAndRTPDatagramsOfOneToSevenPackets)
{
    Receiver run;
    unsigned cc = 0;
    unsigned char tag = 0;
    for (unsigned n = 1; n <= 7; ++n) {
        Bytes plain, payload;
        for (unsigned i = 0; i < n; ++i) {
            Bytes p = tsPacket(500, cc++, tag++);
            plain.insert(plain.end(), p.begin(), p.end());
            p = tsPacket(501, cc - 1, tag++);
            payload.insert(payload.end(), p.begin(), p.end());
        }
        run.put(plain);
        // Every optional part of the RTP header, in turn.
        run.put(rtp(n, payload, n % 3, n % 2 == 0, n, n == 5 ? 7 : 0));
    }
    EXPECT_TRUE(run.reports.empty()) << run.reports.front();
    ASSERT_EQ(run.tags.size(), 2 * 28u);
    // Plain and RTP datagrams alternate; in each the packets keep their order.
    std::size_t k = 0;
    for (unsigned n = 1; n <= 7; ++n)
        for (unsigned pid = 0; pid < 2; ++pid)
            for (unsigned i = 0; i < n; ++i, ++k)
                EXPECT_EQ(run.tags[k], (2 * (n * (n - 1) / 2 + i) + pid) & 0xFF) << k;
    TSDatagrams::Counts const & c = run.datagrams.counts();
    EXPECT_EQ(c.datagrams, 14u);
    EXPECT_EQ(c.rtp, 7u);
    EXPECT_EQ(c.packets, 56u);
    EXPECT_EQ(c.lost + c.late + c.invalid + c.continuity + c.reordered, 0u);
}

TEST(TSDatagrams, RTPSequenceGapsReorderingAndLateDatagrams)
{
    struct Case
    {
        char const * name;
        unsigned window;
        std::vector<unsigned> sent;      // RTP sequence numbers, in the order sent
        bool flush;
        std::vector<unsigned> passed;    // in the order passed on
        unsigned lost, reordered, late;
        std::vector<std::string> reports;
    } const cases[] = {
        { "in order", 8, { 10, 11, 12 }, false, { 10, 11, 12 }, 0, 0, 0, {} },
        { "over the wrap", 8, { 65534, 65535, 0, 1 }, false, { 65534, 65535, 0, 1 }, 0, 0, 0, {} },
        { "swapped", 8, { 1, 3, 2, 4 }, false, { 1, 2, 3, 4 }, 0, 1, 0, {} },
        { "reversed within the window", 4, { 1, 4, 3, 2, 5 }, false, { 1, 2, 3, 4, 5 }, 0, 2, 0, {} },
        { "one lost, found when the window fills", 2, { 1, 2, 4, 5, 6 }, false,
          { 1, 2, 4, 5, 6 }, 1, 0, 0, { "1 RTP datagram lost (3)" } },
        { "lost at the end, found by flush", 8, { 1, 4 }, true, { 1, 4 }, 2, 0, 0,
          { "2 RTP datagrams lost (2 to 3)" } },
        { "jump beyond the window", 8, { 7, 8, 1000 }, false, { 7, 8, 1000 }, 991, 0, 0,
          { "991 RTP datagrams lost (9 to 999)" } },
        { "late after being given up", 1, { 1, 3, 2, 4 }, false, { 1, 3, 4 }, 1, 0, 1,
          { "1 RTP datagram lost (2)", "RTP datagram 2 came too late or twice, dropped" } },
        { "twice", 8, { 1, 1, 3, 3, 2 }, false, { 1, 2, 3 }, 0, 1, 2,
          { "RTP datagram 1 came too late or twice, dropped",
            "RTP datagram 3 came twice, dropped" } },
        { "lost over the wrap", 8, { 65535, 2 }, true, { 65535, 2 }, 2, 0, 0,
          { "2 RTP datagrams lost (0 to 1)" } },
        { "a sender started again", 2, { 500, 501, 7, 8, 9, 10, 11 }, false, { 500, 501, 10, 11 },
          0, 0, 3,
          { "RTP datagram 7 came too late or twice, dropped",
            "RTP datagram 8 came too late or twice, dropped",
            "RTP datagram 9 came too late or twice, dropped", "RTP sequence restarted at 10" } },
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.name);
        Receiver run(c.window);
        // One packet of its own PID per datagram, the RTP number as its tag,
        // so that only the RTP numbers speak of losses.
        for (unsigned seq : c.sent)
            run.put(rtp(seq, tsPacket(seq % 8000, 0, seq & 0xFF)));
        if (c.flush)
            run.datagrams.flush();
        std::vector<unsigned> passed;
        for (unsigned seq : c.passed)
            passed.push_back(seq & 0xFF);
        EXPECT_EQ(run.tags, passed);
        EXPECT_EQ(run.datagrams.counts().lost, c.lost);
        EXPECT_EQ(run.datagrams.counts().reordered, c.reordered);
        EXPECT_EQ(run.datagrams.counts().late, c.late);
        EXPECT_EQ(run.reports, c.reports);
    }

    // Another sender (SSRC) starts a sequence of its own; what waited for
    // the first one's gap goes first.
    Receiver run;
    run.put(rtp(1, tsPacket(100, 0, 1)));
    run.put(rtp(3, tsPacket(101, 0, 3)));
    Bytes other = rtp(40000, tsPacket(102, 0, 0xEE));
    other[11] ^= 1;
    run.put(other);
    other = rtp(40001, tsPacket(103, 0, 0xEF));
    other[11] ^= 1;
    run.put(other);
    EXPECT_EQ(run.tags, (std::vector<unsigned>{ 1, 3, 0xEE, 0xEF }));
    EXPECT_EQ(run.reports, (std::vector<std::string>{ "1 RTP datagram lost (2)",
                                                      "RTP sequence restarted at 40000" }));
}

TEST(TSDatagrams, ContinuityErrorsAndDatagramsThatAreNoStream)
{
    Receiver run;
    run.put(tsPacket(500, 0, 1));
    run.put(tsPacket(500, 1, 2));
    run.put(tsPacket(500, 1, 3));  // a repetition is allowed once
    run.put(tsPacket(500, 3, 4));  // one packet lost
    Bytes withDiscontinuity = tsPacket(500, 9, 5);
    withDiscontinuity[3] = 0x30 | 9;  // adaptation field and payload
    withDiscontinuity[4] = 1;
    withDiscontinuity[5] = 0x80;
    run.put(withDiscontinuity);
    run.put(tsPacket(0x1FFF, 7, 6));  // null packets keep no count
    EXPECT_EQ(run.datagrams.counts().continuity, 1u);
    ASSERT_EQ(run.reports.size(), 1u);
    EXPECT_EQ(run.reports[0], "TS continuity error (PID 500): packets lost before this datagram");

    // After an RTP gap the continuity errors it caused are no news, on any
    // PID.
    run.reports.clear();
    run.put(rtp(1, tsPacket(600, 0, 7)));
    run.put(rtp(2, tsPacket(601, 0, 7)));
    run.put(rtp(4, tsPacket(600, 2, 8)));
    run.put(rtp(5, tsPacket(500, 7, 8)));
    run.put(rtp(6, tsPacket(601, 2, 8)));
    run.datagrams.flush();
    EXPECT_EQ(run.reports, std::vector<std::string>{ "1 RTP datagram lost (3)" });
    EXPECT_EQ(run.datagrams.counts().continuity, 1u);

    run.reports.clear();
    Bytes const garbage(200, 0x47);
    Bytes cut = tsPacket(600, 3, 9);
    cut.pop_back();
    Bytes noSync = rtp(4, tsPacket(600, 3, 9));
    noSync[12] = 0x46;
    for (Bytes const & d : { garbage, cut, noSync, Bytes(), Bytes(11, 0x80) })
        run.put(d);
    EXPECT_EQ(run.datagrams.counts().invalid, 5u);
    ASSERT_EQ(run.reports.size(), 5u);
    EXPECT_EQ(run.reports[0],
              "a datagram of 200 bytes that is no MPEG transport stream, plain or in RTP, dropped");
    EXPECT_EQ(run.tags.size(), 11u);
}

} // namespace
