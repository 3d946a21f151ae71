#include "tools/dvbemu/SectionAssembler.hh"

#include <gtest/gtest.h>

#include "tools/dvbemu/tests/TestStream.hh"

using namespace velk::dvbemu;
using namespace velk::dvbemu::test;

namespace {

std::vector<Bytes> assemble(Bytes const & ts)
{
    SectionAssembler assembler;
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

TEST(SectionAssembler, PayloadSize)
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

TEST(SectionAssembler, PackedAndUnpackedStreamsGiveEverySection)
{
    auto sections = someSections();
    for (bool pack : {true, false}) {
        SCOPED_TRACE(pack ? "packed" : "one section per packet");
        EXPECT_EQ(assemble(Packetizer(500).packets(sections, pack)), sections);
    }
}

TEST(SectionAssembler, DataBeforeTheFirstUnitStartIsIgnored)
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

TEST(SectionAssembler, ContinuityErrorDropsOnlyTheSectionInProgress)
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

TEST(SectionAssembler, StuffingAndBadPointers)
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

TEST(SectionAssembler, PacketWithoutPayloadChangesNothing)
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
