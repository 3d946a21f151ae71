// SPDX-License-Identifier: BSD-2-Clause
#include "Packets/MPEG_DVBBundle/TSDemux.hh"

#include <gtest/gtest.h>

#include "tools/dvbemu/tests/TestStream.hh"

using namespace velk;
using namespace velk::dvbemu::test;

namespace {

std::vector<Bytes> assemble(Bytes const & ts)
{
    TSSectionAssembler assembler;
    std::vector<Bytes> out;
    for (std::size_t at = 0; at + 188 <= ts.size(); at += 188)
        assembler.packet(ts.data() + at, [&](std::uint8_t const * s, std::size_t n) {
            out.emplace_back(s, s + n);
        });
    return out;
}

std::vector<Bytes> someSections()
{
    // Sizes that start and end at every kind of place in a packet,
    // including a section of only the 3 header bytes.
    std::vector<Bytes> s;
    std::uint8_t seed = 0;
    for (std::size_t size : {40, 183, 184, 7, 500, 3, 182, 4096, 1, 16})
        s.push_back(size < 7 ? section(0x40, Bytes(size > 3 ? size - 3 : 0, seed++), false)
                             : sectionOfSize(0x3E, size, seed++));
    return s;
}

} // namespace

TEST(TSSectionAssembler, PayloadSize)
{
    Bytes p = tsPacket(500, false, 0, {});
    EXPECT_EQ(tsPayloadSize(p.data()), 184u);
    p[3] = 0x30; p[4] = 7;      // adaptation field of 7 bytes and payload
    EXPECT_EQ(tsPayloadSize(p.data()), 176u);
    p[4] = 184;                 // longer than the packet
    EXPECT_EQ(tsPayloadSize(p.data()), 0u);
    p[3] = 0x20; p[4] = 183;    // adaptation field only
    EXPECT_EQ(tsPayloadSize(p.data()), 0u);
    EXPECT_EQ(tsPid(tsPacket(0x1ABC, true, 0, {}).data()), 0x1ABC);
}

TEST(TSSectionAssembler, PackedAndUnpackedStreamsGiveEverySection)
{
    auto sections = someSections();
    for (bool pack : {true, false}) {
        SCOPED_TRACE(pack ? "packed" : "one section per packet");
        EXPECT_EQ(assemble(Packetizer(500).packets(sections, pack)), sections);
    }
}

TEST(TSSectionAssembler, DataBeforeTheFirstUnitStartIsIgnored)
{
    auto sections = someSections();
    Bytes ts = Packetizer(500).packets(sections, true);
    // Drop the first packet: the stream starts inside the first section.
    Bytes cut(ts.begin() + 188, ts.end());
    auto got = assemble(cut);
    ASSERT_FALSE(got.empty());
    // The first packet held the whole 40-byte section and the start of the
    // 183-byte one; every later section arrives.
    EXPECT_EQ(got, std::vector<Bytes>(sections.begin() + 2, sections.end()));
}

TEST(TSSectionAssembler, ContinuityErrorDropsOnlyTheSectionInProgress)
{
    Bytes big = sectionOfSize(0x3E, 1000, 1), next = sectionOfSize(0x3E, 100, 2);
    Packetizer packetizer(500);
    Bytes ts = packetizer.packets({big, next}, false);
    // big spans six packets; skip a counter value in its fourth.
    Bytes broken = ts;
    for (std::size_t i = 3; i * 188 < broken.size(); ++i)
        broken[i * 188 + 3] = std::uint8_t(0x10 | ((broken[i * 188 + 3] + 1) & 0x0F));
    EXPECT_EQ(assemble(broken), std::vector<Bytes>{next});

    // A discontinuity_indicator in an adaptation field has the same effect.
    Bytes flagged = ts;
    std::uint8_t * p = flagged.data() + 3 * 188;
    Bytes payload(p + 4, p + 188);
    Bytes withAf = {0x47, p[1], p[2], std::uint8_t(0x30 | (p[3] & 0x0F)), 1, 0x80};
    withAf.insert(withAf.end(), payload.begin(), payload.end() - 2);
    std::copy(withAf.begin(), withAf.end(), p);
    EXPECT_EQ(assemble(flagged), std::vector<Bytes>{next});
}

TEST(TSSectionAssembler, StuffingAndBadPointers)
{
    Bytes a = sectionOfSize(0x3E, 20, 1), b = sectionOfSize(0x3E, 30, 2);
    // a, then 0xFF stuffing, then b starting in the next packet.
    Bytes ts = concat({tsPacket(500, true, 0, concat({{0}, a})),
                       tsPacket(500, true, 1, concat({{0}, b}))});
    EXPECT_EQ(assemble(ts), (std::vector<Bytes>{a, b}));

    // A pointer field beyond the payload loses the packet and the section
    // it should have completed; the next unit start recovers.
    Bytes big = sectionOfSize(0x3E, 300, 3);
    Bytes first(big.begin(), big.begin() + 183), rest(big.begin() + 183, big.end());
    Bytes bad = concat({tsPacket(500, true, 0, concat({{0}, first})),
                        tsPacket(500, true, 1, concat({{200}, rest})),
                        tsPacket(500, true, 2, concat({{0}, b}))});
    EXPECT_EQ(assemble(bad), std::vector<Bytes>{b});
}

TEST(TSSectionAssembler, PacketWithoutPayloadChangesNothing)
{
    Bytes a = sectionOfSize(0x3E, 20, 1), b = sectionOfSize(0x3E, 300, 2);
    Bytes ts = Packetizer(500).packets({a, b}, true);
    Bytes afOnly = tsPacket(500, false, 0, {});
    afOnly[3] = 0x20 | 0x01;  // same counter as the packet before: no payload, no increment
    afOnly[4] = 183;
    Bytes stream = concat({Bytes(ts.begin(), ts.begin() + 188), afOnly,
                           Bytes(ts.begin() + 188, ts.end())});
    EXPECT_EQ(assemble(stream), (std::vector<Bytes>{a, b}));
}

namespace {

// Sections of PID 500 as a TSDemux with one section filter delivers them.
struct Collect
{
    explicit Collect(TSDemux::Framing framing = TSDemux::Framing::Detect) : demux(framing)
    {
        demux.addSectionFilter(sectionFilter(500, 0x3E), [this](std::uint8_t const * s, std::size_t n) {
            sections.emplace_back(s, s + n);
        });
        demux.onResync([this](std::uint64_t n) { resyncs.push_back(n); });
    }
    void feed(Bytes const & b, std::size_t piece = 0)
    {
        piece = piece ? piece : b.size();
        for (std::size_t at = 0; at < b.size(); at += piece)
            demux.feed(b.data() + at, std::min(piece, b.size() - at));
    }

    TSDemux demux;
    std::vector<Bytes> sections;
    std::vector<std::uint64_t> resyncs;
};

// The packets of `ts`, each followed by 16 Reed-Solomon bytes.
Bytes with204(Bytes const & ts)
{
    Bytes out;
    for (std::size_t at = 0; at < ts.size(); at += 188) {
        out.insert(out.end(), ts.begin() + long(at), ts.begin() + long(at + 188));
        out.insert(out.end(), 16, 0x47);  // parity bytes that look like sync bytes
    }
    return out;
}

std::vector<Bytes> manySections()
{
    std::vector<Bytes> s;
    for (int i = 0; i < 30; ++i)
        s.push_back(sectionOfSize(0x3E, 10 + std::size_t(i) * 61, std::uint8_t(i)));
    return s;
}

} // namespace

TEST(TSDemux, FindsThePacketSizeInAnyChunking)
{
    auto const sections = manySections();
    Bytes const ts = Packetizer(500).packets(sections);
    struct Case { char const * what; TSDemux::Framing framing; Bytes stream; std::size_t size; };
    std::vector<Case> const cases = {
        {"188 found", TSDemux::Framing::Detect, ts, 188},
        {"204 found, the parity bytes dropped", TSDemux::Framing::Detect, with204(ts), 204},
        {"188 fixed", TSDemux::Framing::Packets188, ts, 188},
        {"204 fixed", TSDemux::Framing::Packets204, with204(ts), 204},
    };
    for (auto const & c : cases)
        for (std::size_t piece : {std::size_t(0), std::size_t(1), std::size_t(187), std::size_t(205),
                                  std::size_t(1000)}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            Collect got(c.framing);
            got.feed(c.stream, piece);
            got.demux.end();
            EXPECT_EQ(got.sections, sections);
            EXPECT_EQ(got.demux.packetSize(), c.size);
            EXPECT_EQ(got.demux.stats().packets, c.stream.size() / c.size);
            EXPECT_EQ(got.demux.stats().skippedBytes, 0u);
            EXPECT_TRUE(got.resyncs.empty());
        }
}

TEST(TSDemux, TheInvertedSyncByteOfEveryEighth204BytePacket)
{
    auto const sections = manySections();
    Bytes ts = with204(Packetizer(500).packets(sections));
    for (std::size_t at = 0; at < ts.size(); at += 8 * 204)
        ts[at] = 0xB8;
    for (TSDemux::Framing framing : {TSDemux::Framing::Detect, TSDemux::Framing::Packets204}) {
        Collect got(framing);
        got.feed(ts, 500);
        got.demux.end();
        EXPECT_EQ(got.sections, sections);
        EXPECT_EQ(got.demux.stats().skippedBytes, 0u);
    }
}

TEST(TSDemux, SyncIsFoundAgainAfterGarbageOrALostPiece)
{
    // Six packets each: a new lock needs five sync bytes in a row.
    Bytes a = sectionOfSize(0x3E, 1000, 1), b = sectionOfSize(0x3E, 1000, 2);
    Packetizer p(500);
    Bytes pa = p.packets({a}), pb = p.packets({b});
    // Garbage with stray sync bytes, then a packet of which only 88 bytes came.
    Bytes garbage(700, 0x00);
    garbage[1] = garbage[3] = garbage[4] = 0x47;
    Bytes cut(pb.begin(), pb.begin() + 88);
    for (std::size_t piece : {std::size_t(0), std::size_t(1), std::size_t(100)}) {
        SCOPED_TRACE(piece);
        Collect got;
        got.feed(concat({Bytes(33, 0x00), pa, garbage, cut, pb}), piece);
        got.demux.end();
        // a's last packet, followed by garbage, is whole; the cut one is not.
        EXPECT_EQ(got.sections, (std::vector<Bytes>{a, b}));
        EXPECT_EQ(got.resyncs, (std::vector<std::uint64_t>{33, 700 + 88}));
        EXPECT_EQ(got.demux.stats().skippedBytes, 33u + 700 + 88);
        EXPECT_EQ(got.demux.stats().packets, 12u);
    }
}

TEST(TSDemux, TheEndOfTheStream)
{
    Bytes a = sectionOfSize(0x3E, 100, 1);
    Bytes one = Packetizer(500).packets({a});
    {
        SCOPED_TRACE("a partial final packet is dropped and counted");
        Collect got;
        got.feed(concat({one, Bytes(one.begin(), one.begin() + 100)}));
        got.demux.end();
        EXPECT_EQ(got.sections, std::vector<Bytes>{a});
        EXPECT_EQ(got.demux.stats().truncatedBytes, 100u);
        EXPECT_FALSE(got.demux.notTransportStream());
    }
    {
        SCOPED_TRACE("a stream of one packet, its last held back until the end");
        Collect got;
        got.feed(one);
        EXPECT_TRUE(got.sections.empty());
        got.demux.end();
        EXPECT_EQ(got.sections, std::vector<Bytes>{a});
        EXPECT_EQ(got.demux.stats().truncatedBytes, 0u);
    }
    {
        SCOPED_TRACE("not a transport stream");
        Collect got;
        Bytes text(100, 'x');
        got.feed(text);
        EXPECT_FALSE(got.demux.notTransportStream());
        got.demux.end();
        EXPECT_TRUE(got.demux.notTransportStream());
        Collect longer;
        longer.feed(Bytes(TSDemux::syncSearchLimit, 'x'));
        EXPECT_TRUE(longer.demux.notTransportStream());
        Collect empty;
        empty.demux.end();
        EXPECT_FALSE(empty.demux.notTransportStream());
    }
}

TEST(TSDemux, FiltersChangedFromTheirOwnCalls)
{
    auto const sections = manySections();
    Bytes const ts = Packetizer(500).packets(sections);
    TSDemux demux;
    std::vector<Bytes> first, second;
    std::vector<std::uint16_t> tapped;
    TSDemux::FilterId self = 0;
    self = demux.addSectionFilter(sectionFilter(500, 0x3E), [&](std::uint8_t const * s, std::size_t n) {
        first.emplace_back(s, s + n);
        // One section, then a filter that restarts the PID's reassembly.
        demux.removeFilter(self);
        demux.addSectionFilter(sectionFilter(500, 0x3E), [&](std::uint8_t const * s2, std::size_t n2) {
            second.emplace_back(s2, s2 + n2);
        });
    });
    demux.addPacketFilter(TSDemux::allPids, TSDemux::Output::Packet, [&](std::uint8_t const * p, std::size_t) {
        tapped.push_back(tsPid(p));
    });
    demux.feed(ts.data(), ts.size());
    demux.end();
    EXPECT_EQ(first, std::vector<Bytes>{sections[0]});
    // The second filter gets the rest of the packet it was added in, then
    // waits for a unit start: the section going on into the next packet is
    // dropped, and nothing of it is taken for a section of its own.
    std::vector<Bytes> expected = {sections[1]};
    expected.insert(expected.end(), sections.begin() + 3, sections.end());
    EXPECT_EQ(second, expected);
    EXPECT_EQ(tapped.size(), ts.size() / 188);
}
