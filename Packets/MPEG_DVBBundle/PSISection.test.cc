// SPDX-License-Identifier: BSD-2-Clause
#include "Packets/MPEG_DVBBundle/PSISection.hh"

#include <gtest/gtest.h>
#include "Packets/MPEG_DVBBundle/ProgramTables.test.hh"

using namespace velk;
using velk::test::Octets;

// Each case damages one byte of the 24-byte PAT or appends bytes to it; an `xorWith` of 0 leaves
// the table as it is.
TEST(SectionCrc, ChecksWhatSectionLengthCovers)
{
    struct Case
    {
        char const * what;
        std::size_t at;
        std::uint8_t xorWith;
        std::size_t extra;  // bytes appended after the section
        bool valid;
    };
    // The altered lengths are 0x15 ^ 0x40 = 85, far past the 24 bytes, and 3, which makes a
    // section of 6 bytes where 7 are the least.
    Case const cases[] = {
        {"as written", 0, 0, 0, true},
        {"bytes after the section do not count", 0, 0, 5, true},
        {"a bit flipped in the loop", 13, 0x01, 0, false},
        {"a bit flipped in the CRC", 23, 0x80, 0, false},
        {"section_length past the data", 2, 0x40, 0, false},
        {"section_length shorter than a CRC", 2, 0x15 ^ 0x03, 0, false},
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.what);
        Octets s = test::patBytes();
        s[c.at] ^= c.xorWith;
        s.insert(s.end(), c.extra, 0xFF);
        EXPECT_EQ(c.valid, sectionCrcValid(DataPacket::create(s)));
    }
    // Two bytes end before the low byte of section_length.
    EXPECT_FALSE(sectionCrcValid(DataPacket::create(Octets{0x00, 0xB0})));
}

TEST(SectionCrc, IsWrittenWhereSectionLengthEnds)
{
    Octets s = test::patBytes();
    Octets const good = s;
    // Clearing the CRC proves that the call writes it, and the byte appended next shows that the
    // place comes from section_length, not from the data's end.
    s[20] = s[21] = s[22] = s[23] = 0;
    s.push_back(0xAA);
    DataPacket p = DataPacket::create(s);
    setSectionCrc(p.data());
    EXPECT_TRUE(std::equal(good.begin(), good.end(), p.data().begin()));
    EXPECT_EQ(0xAA, p.data()[24]);
    // One byte short, the data holds 23 of the 24 bytes that section_length claims.
    DataPacket cut = DataPacket::create(Octets(good.begin(), good.end() - 1));
    EXPECT_THROW(setSectionCrc(cut.data()), TruncatedPacketException);
}
