#include "Packets/MPEG_DVBBundle/DSMCCSection.hh"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace velk;

namespace {

typedef ConcretePacket<DSMCCSectionType> DSMCCSection;
typedef std::vector<unsigned char> Bytes;

// Header 3E B0 1C 12 34 C1 00 00, `payload` bytes 0x80.., CRC 0A 0B 0C 0D.
Bytes section(unsigned payload)
{
    Bytes b{0x3E, 0xB0, 0x1C, 0x12, 0x34, 0xC1, 0x00, 0x00};
    for (unsigned k = 0; k < payload; ++k)
        b.push_back(static_cast<unsigned char>(0x80 + k));
    b.insert(b.end(), {0x0A, 0x0B, 0x0C, 0x0D});
    return b;
}

std::string dumped(Bytes const & bytes)
{
    std::ostringstream os;
    DSMCCSection::create(bytes).dump(os);
    return os.str();
}

} // namespace

TEST(DSMCCSection, WorkedExample)
{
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
    static_assert(P::table_id_offset == 1 && P::offset_1_ == 1);
    static_assert(P::ssi_offset == 1 && P::offset_2_ == 1);
    static_assert(P::pi_offset == 1 && P::offset_3_ == 1);
    static_assert(P::reserved_1_offset == 1 && P::offset_4_ == 1);
    static_assert(P::sec_length_offset == 3 && P::offset_5_ == 3);
    static_assert(P::tabel_id_extension_offset == 5 && P::offset_6_ == 5);
    static_assert(P::reserved_2_offset == 5 && P::offset_7_ == 5);
    static_assert(P::version_num_offset == 5 && P::offset_8_ == 5);
    static_assert(P::curr_next_indicator_offset == 6 && P::offset_9_ == 6);
    static_assert(P::sec_num_offset == 7 && P::offset_10_ == 7);
    static_assert(P::last_sec_num_offset == 8 && P::offset_11_ == 8);
    static_assert(P::fixed_bytes == 8);
    EXPECT_EQ(DSMCCSectionType::initHeadSize(), 8u);
    EXPECT_EQ(DSMCCSectionType::initSize(), 12u);
}

TEST(DSMCCSection, Fields)
{
    Bytes b{0x00, 0x7F, 0xFF, 0xAB, 0xCD, 0xEB, 0x41, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF};
    DSMCCSection p = DSMCCSection::create(b);
    EXPECT_EQ(p->table_id(), 0u);
    EXPECT_FALSE(p->ssi());
    EXPECT_TRUE(p->pi());
    EXPECT_EQ(p->reserved_1(), 3u);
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

TEST(DSMCCSection, SizesAndPayloadRange)
{
    // size, dump succeeds, payload range present, payload bytes
    struct Case { unsigned size; bool dumps; bool range; unsigned payload; };
    Case const cases[] = {
        {7, false, false, 0}, {8, true, false, 0}, {11, true, false, 0},
        {12, true, true, 0}, {13, true, true, 1}, {15, true, true, 3},
        {16, true, true, 4}, {17, true, true, 5},
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.size);
        Bytes b = section(16);
        b.resize(c.size);
        DSMCCSection p = DSMCCSection::create(b);
        auto const r = DSMCCSectionType::nextPacketRange(p);
        ASSERT_EQ(bool(r), c.range);
        if (r) {
            EXPECT_EQ(r->begin() - p.data().begin(), 8);
            EXPECT_EQ(r->size(), c.payload);
        }
        std::ostringstream os;
        if (c.dumps) {
            EXPECT_NO_THROW(p.dump(os));
            EXPECT_EQ(os.str().substr(0, 15), "DSMCC Section:\n");
        } else {
            EXPECT_THROW(p.dump(os), TruncatedPacketException);
            EXPECT_EQ(os.str(), "");
        }
        // Only a non-empty payload range becomes a next layer.
        Packet next = p.next();
        EXPECT_EQ(bool(next), c.payload > 0);
        if (next)
            EXPECT_EQ(next.size(), c.payload);
        else
            EXPECT_TRUE(p.last() == p);
    }
}

TEST(DSMCCSection, CrcIsTheLastFourBytes)
{
    // 8 to 11 bytes: the CRC overlaps the header.
    Bytes b = section(0);
    b.resize(8);
    EXPECT_EQ(DSMCCSection::create(b)->crc(), 0x34C10000u);
    for (unsigned size = 0; size < 4; ++size) {
        Bytes s(b.begin(), b.begin() + size);
        EXPECT_THROW(DSMCCSection::create(s)->crc(), TruncatedPacketException) << size;
    }
    EXPECT_EQ(DSMCCSection::create(Bytes{1, 2, 3, 4})->crc(), 0x01020304u);
}

TEST(DSMCCSection, EveryShortHeaderThrowsBeforeWriting)
{
    Bytes const full = section(4);
    for (unsigned size = 0; size < 8; ++size) {
        std::ostringstream os;
        os << std::hex;
        EXPECT_THROW(DSMCCSection::create(Bytes(full.begin(), full.begin() + size)).dump(os),
                     TruncatedPacketException) << size;
        EXPECT_EQ(os.str(), "") << size;
    }
}

TEST(DSMCCSection, LeavesStreamDecimal)
{
    for (auto base : {std::ios_base::hex, std::ios_base::oct, std::ios_base::dec}) {
        std::ostringstream os;
        os.setf(base, std::ios_base::basefield);
        DSMCCSection::create(section(4)).dump(os);
        os << 10;
        EXPECT_EQ(os.str().substr(os.str().size() - 3), "\n10");
    }
}

TEST(DSMCCSection, TextDoesNotDependOnOtherStreamFlags)
{
    std::ostringstream os;
    os << std::showbase << std::uppercase << std::hex;
    DSMCCSection::create(section(4)).dump(os);
    EXPECT_EQ(os.str(), dumped(section(4)));
}

TEST(DSMCCSection, CreateAndInit)
{
    DSMCCSection p = DSMCCSection::create();
    EXPECT_EQ(p.size(), 12u);
    EXPECT_FALSE(p.next());
    EXPECT_NO_THROW(p->init());
    Bytes shortHeader = section(0);
    shortHeader.resize(7);
    EXPECT_THROW(DSMCCSection::create(shortHeader)->init(), TruncatedPacketException);
}
