// SPDX-License-Identifier: BSD-2-Clause
#include "Packets/MPEG_DVBBundle/DSMCCSection.hh"

#include "Packets/MPEG_DVBBundle/Sections.test.hh"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace velk;
using velk::test::Bytes;
using velk::test::Section;

namespace {

typedef ConcretePacket<DSMCCSectionType> DSMCCSection;

Bytes section(unsigned payload)
{
    return Section<DSMCCSectionType>::bytes(payload);
}

std::string dumped(Bytes const & bytes)
{
    return velk::test::dumped<DSMCCSectionType>(bytes);
}

} // namespace

TEST(DSMCCSection, WorkedExample)
{
    // section_length and the CRC are expected in decimal, the other numbers in hexadecimal, though
    // only table_id has 0x in front. So 1234 stands for 0x1234, and 168496141 is the trailer 0A 0B
    // 0C 0D read big-endian.
    EXPECT_EQ(dumped(section(16)),
              "DSMCC Section:\n"
              "  table_id: 0x3e\n"
              "  section_syntax_indicator: 1\n"
              "  private_indicator: 0\n"
              "  reserved_1: 3\n"
              "  section_length: 28\n"
              "  table_id_extension: 1234\n"
              "  reserved_2: 3\n"
              "  version_number: 0\n"
              "  current_next_indicator: 1\n"
              "  section_number: 0\n"
              "  last_section_number: 0\n"
              "  CRC: 168496141\n");
}

TEST(DSMCCSection, FieldListOffsets)
{
    typedef Parse_DSMCCSection P;
    // Each constant marks where its entry ends; overlays end where they start.
    static_assert(P::offset_0_ == 0);
    // table_id takes byte 0, so its constant is 1. The three overlays after it read bits of byte 1
    // and leave the position at 1, where sec_length then starts.
    static_assert(P::table_id_offset == 1 && P::offset_1_ == 1);
    static_assert(P::ssi_offset == 1 && P::offset_2_ == 1);
    static_assert(P::pi_offset == 1 && P::offset_3_ == 1);
    static_assert(P::reserved_1_offset == 1 && P::offset_4_ == 1);
    static_assert(P::sec_length_offset == 3 && P::offset_5_ == 3);
    static_assert(P::tabel_id_extension_offset == 5 && P::offset_6_ == 5);
    static_assert(P::reserved_2_offset == 5 && P::offset_7_ == 5);
    static_assert(P::version_num_offset == 5 && P::offset_8_ == 5);
    // Being a Field and not an Overlay, this flag moves the position past the byte it shares with
    // reserved_2 and version_num; otherwise sec_num would be read from byte 5 as well.
    static_assert(P::curr_next_indicator_offset == 6 && P::offset_9_ == 6);
    static_assert(P::sec_num_offset == 7 && P::offset_10_ == 7);
    static_assert(P::last_sec_num_offset == 8 && P::offset_11_ == 8);
    static_assert(P::fixed_bytes == 8);
    EXPECT_EQ(DSMCCSectionType::initHeadSize(), 8u);
    EXPECT_EQ(DSMCCSectionType::initSize(), 12u);
}

TEST(DSMCCSection, Fields)
{
    // Byte 1, 0x7F, splits into 0, 1, 11 and the top four bits of the length, which with 0xFF make
    // 0xFFF. Byte 5, 0xEB, is 11 10101 1: reserved bits 3, version 21, flag set.
    Bytes b{0x00, 0x7F, 0xFF, 0xAB, 0xCD, 0xEB, 0x41, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF};
    DSMCCSection p = DSMCCSection::create(b);
    EXPECT_EQ(p->table_id(), 0u);
    EXPECT_FALSE(p->ssi());
    EXPECT_TRUE(p->pi());
    EXPECT_EQ(p->reserved_1(), 3u);
    // The stored length comes back as it is, although only 12 bytes are present.
    EXPECT_EQ(p->sec_length(), 0xFFFu);
    EXPECT_EQ(p->tabel_id_extension(), 0xABCDu);
    EXPECT_EQ(p->reserved_2(), 3u);
    EXPECT_EQ(p->version_num(), 21u);
    EXPECT_TRUE(p->curr_next_indicator());
    EXPECT_EQ(p->sec_num(), 0x41u);
    EXPECT_EQ(p->last_sec_num(), 0xFEu);
    EXPECT_EQ(p->crc(), 0xFFFFFFFFu);

    // 8-bit values are numbers, never characters; 0 prints as 0 after the 0x.
    std::string const text = dumped(b);
    EXPECT_NE(text.find("  table_id: 0x0\n"), std::string::npos);
    EXPECT_NE(text.find("  private_indicator: 1\n"), std::string::npos);
    EXPECT_NE(text.find("  section_length: 4095\n"), std::string::npos);
    EXPECT_NE(text.find("  table_id_extension: abcd\n"), std::string::npos);
    EXPECT_NE(text.find("  version_number: 15\n"), std::string::npos);
    EXPECT_NE(text.find("  section_number: 41\n"), std::string::npos);
    EXPECT_NE(text.find("  last_section_number: fe\n"), std::string::npos);
    EXPECT_NE(text.find("  CRC: 4294967295\n"), std::string::npos);
}

TEST(DSMCCSection, CrcIsTheLastFourBytes)
{
    // 8 to 11 bytes: the CRC overlaps the header.
    Bytes b = section(0);
    // Bytes 4 to 7 are now the last four: the low byte of table_id_extension, 0x34, the control
    // byte 0xC1 and the two section numbers.
    b.resize(8);
    EXPECT_EQ(DSMCCSection::create(b)->crc(), 0x34C10000u);
    for (unsigned size = 0; size < 4; ++size) {
        Bytes s(b.begin(), b.begin() + size);
        EXPECT_THROW(DSMCCSection::create(s)->crc(), TruncatedPacketException) << size;
    }
    // Four bytes are the least crc() accepts: it reads at 4 - 4 = 0, even though the header is
    // incomplete.
    EXPECT_EQ(DSMCCSection::create(Bytes{1, 2, 3, 4})->crc(), 0x01020304u);
}
