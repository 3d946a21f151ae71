// SPDX-License-Identifier: BSD-2-Clause
#include "Packets/MPEG_DVBBundle/DatagramSection.hh"

#include "Packets/MPEG_DVBBundle/Sections.test.hh"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace velk;
using velk::test::Bytes;
using velk::test::Section;

namespace {

Bytes section(unsigned payload)
{
    return Section<DatagramSectionType>::bytes(payload);
}

std::string dumped(Bytes const & bytes)
{
    return velk::test::dumped<DatagramSectionType>(bytes);
}

} // namespace

TEST(DatagramSection, WorkedExample)
{
    // 12 header bytes, 15 of payload and 4 of CRC make 31; the section_length of 28 below counts
    // what follows its own field, 31 - 3.
    Bytes const b = section(15);
    ASSERT_EQ(b.size(), 31u);
    // The MAC lines follow the byte order of the section: address bytes 6 and 5 come from bytes 3
    // and 4, and address bytes 4 to 1 only after the section numbers.
    EXPECT_EQ(dumped(b),
              "Datagram Section (MPE):\n"
              "  table_id: 0x3e\n"
              "  section_syntax_indicator: 1\n"
              "  private_indicator: 0\n"
              "  reserved_1: 3\n"
              "  section_length: 28\n"
              "  MAC_address_6: a\n"
              "  MAC_address_5: b\n"
              "  reserved_2: 3\n"
              "  payload_scrambling_control: 0\n"
              "  address_scrambling_control: 0\n"
              "  LLC_SNAP_flag: 0\n"
              "  current_next_indicator: 1\n"
              "  section_number: 0\n"
              "  last_section_number: 0\n"
              "  MAC_address_4: 1\n"
              "  MAC_address_3: 0\n"
              "  MAC_address_2: 5e\n"
              "  MAC_address_1: 7f\n"
              "  CRC: 168496141\n");

    DatagramSection p = DatagramSection::create(b);
    // The payload starts after the 12-byte header and stops before the 4-byte trailer, 31 - 12 - 4
    // = 15, and it is the end of the chain.
    Packet payload = p.next();
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload.data().begin() - p.data().begin(), 12);
    EXPECT_EQ(payload.size(), 15u);
    EXPECT_TRUE(p.last() == payload);
    EXPECT_TRUE(payload.typeId() == typeIdValue<DataPacket>());
}

TEST(DatagramSection, FieldListOffsets)
{
    typedef Parse_DatagramSection P;
    // The numbered offsets start again in the derived list and hide the base's. The first one
    // holds the base's 8 fixed bytes, so the MAC bytes lie at 8 to 11.
    static_assert(P::offset_0_ == 8);
    static_assert(P::mac_addr_4_offset == 9 && P::offset_1_ == 9);
    static_assert(P::mac_addr_3_offset == 10 && P::offset_2_ == 10);
    static_assert(P::mac_addr_2_offset == 11 && P::offset_3_ == 11);
    static_assert(P::mac_addr_1_offset == 12 && P::offset_4_ == 12);
    static_assert(P::fixed_bytes == 12);
    // The base's list is still there, unchanged.
    static_assert(P::last_sec_num_offset == 8 && P::table_id_offset == 1);
    EXPECT_EQ(DatagramSectionType::initHeadSize(), 12u);
    EXPECT_EQ(DatagramSectionType::initSize(), 16u);
}

TEST(DatagramSection, ControlByteEB)
{
    Bytes b = section(1);
    // From the top bit, 0xEB is 11 10 10 1 1: reserved, payload scrambling, address scrambling,
    // LLC/SNAP and current_next. The base reads the middle five bits as one number, 10101 = 21.
    b[5] = 0xEB;
    DatagramSection p = DatagramSection::create(b);
    EXPECT_EQ(p->reserved_2(), 3u);
    EXPECT_EQ(p->payload_scrmbl_ctrl(), 2u);
    EXPECT_EQ(p->addr_scrmbl_ctrl(), 2u);
    EXPECT_TRUE(p->llc_snap_flag());
    EXPECT_TRUE(p->curr_next_indicator());
    // The same bits read through the base's fields.
    EXPECT_EQ(p->version_num(), 21u);
    // One big-endian read of bytes 3 and 4, which the datagram parser gives out singly as MAC
    // address bytes 6 and 5.
    EXPECT_EQ(p->tabel_id_extension(), 0x0A0Bu);

    std::string const text = dumped(b);
    EXPECT_NE(text.find("  reserved_2: 3\n"
                        "  payload_scrambling_control: 2\n"
                        "  address_scrambling_control: 2\n"
                        "  LLC_SNAP_flag: 1\n"
                        "  current_next_indicator: 1\n"),
              std::string::npos);
    // The datagram dump has its own lines for these bytes, so the base's labels must not appear.
    EXPECT_EQ(text.find("version"), std::string::npos);
    EXPECT_EQ(text.find("table_id_extension"), std::string::npos);
}

TEST(DatagramSection, MacBytesAsNumbers)
{
    Bytes b = section(0);
    unsigned char const mac[6] = {0x41, 0x00, 0xFF, 0x0A, 0x7E, 0x20};  // bytes 3, 4, 8..11
    // mac[0] is MAC_address_6 and mac[5] is MAC_address_1, the reverse of the address's own
    // numbering.
    b[3] = mac[0]; b[4] = mac[1];
    b[8] = mac[2]; b[9] = mac[3]; b[10] = mac[4]; b[11] = mac[5];
    // 0x30 and 0x39 are the character codes of the digits 0 and 9, so a value streamed as a
    // character would print 0 or 9 instead of 30 or 39.
    b[6] = 0x30; b[7] = 0x39;
    std::string const text = dumped(b);
    EXPECT_NE(text.find("  MAC_address_6: 41\n"
                        "  MAC_address_5: 0\n"),
              std::string::npos);
    EXPECT_NE(text.find("  section_number: 30\n"
                        "  last_section_number: 39\n"
                        "  MAC_address_4: ff\n"
                        "  MAC_address_3: a\n"
                        "  MAC_address_2: 7e\n"
                        "  MAC_address_1: 20\n"),
              std::string::npos);
}

TEST(DatagramSection, ShortSectionCrcOverlapsHeader)
{
    Bytes b = section(0);
    // 13 bytes hold the whole header and the first CRC byte, 0x0A, so the dump does not throw. The
    // last four are 00 5E 7F 0A, three MAC bytes among them, which is 6192906 in decimal.
    b.resize(13);
    EXPECT_EQ(DatagramSection::create(b)->crc(), 0x005E7F0Au);
    EXPECT_NE(dumped(b).find("  CRC: 6192906\n"), std::string::npos);
}
