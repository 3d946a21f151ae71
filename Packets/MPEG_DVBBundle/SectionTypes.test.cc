// SPDX-License-Identifier: BSD-2-Clause
// What both section types share: the payload range and the chain by size,
// the dump's framing (nothing written for a short header, the stream left in
// decimal, the text independent of the stream's flags), creation and init.

#include <gtest/gtest.h>
#include "Packets/MPEG_DVBBundle/Sections.test.hh"

using namespace velk;
using namespace velk::test;

// The tests keep no state here; whatever differs between the types comes from Section<Type>, so a
// type added to the list below also needs a Section specialisation with heading, headSize, bytes()
// and sizes().
template <class Type>
class SectionTypes : public ::testing::Test
{};

typedef ::testing::Types<DSMCCSectionType, DatagramSectionType> BothSectionTypes;
TYPED_TEST_SUITE(SectionTypes, BothSectionTypes);

TYPED_TEST(SectionTypes, SizesAndPayloadRange)
{
    typedef Section<TypeParam> S;
    typedef ConcretePacket<TypeParam> P;
    for (SectionSize const & c : S::sizes()) {
        SCOPED_TRACE(c.size);
        Bytes b = S::bytes(20);
        // This only ever cuts: bytes(20) gives 32 or 36 bytes and the largest size listed is 31.
        b.resize(c.size);
        P p = P::create(b);
        auto const r = TypeParam::nextPacketRange(p);
        // A range needs room for the header and the 4 CRC bytes. With the 8-byte DSMCC header, 11
        // bytes give none, 12 an empty one and 13 one byte of payload. ASSERT stops the test at
        // the first mismatch.
        ASSERT_EQ(bool(r), c.range);
        if (r) {
            EXPECT_EQ(r->begin() - p.data().begin(), long(S::headSize));
            EXPECT_EQ(r->size(), c.payload);
        }
        std::ostringstream os;
        // A new stream is decimal, so another base is needed for the flags check below to notice a
        // change.
        os << std::oct;
        if (c.dumps) {
            EXPECT_NO_THROW(p.dump(os));
            EXPECT_EQ(os.str().substr(0, std::string(S::heading).size()), S::heading);
        } else {
            // Every value is read before the stream is touched.
            EXPECT_THROW(p.dump(os), TruncatedPacketException);
            EXPECT_EQ(os.str(), "");
            EXPECT_EQ(os.flags() & std::ios_base::basefield, std::ios_base::oct);
        }
        // Only a non-empty payload range becomes a next layer.
        Packet last = p.last();
        EXPECT_EQ(bool(p.next()), c.payload > 0);
        if (c.payload > 0) {
            EXPECT_FALSE(last == p);
            EXPECT_EQ(last.size(), c.payload);
            EXPECT_EQ(last.data().begin() - p.data().begin(), long(S::headSize));
            EXPECT_TRUE(last.typeId() == typeIdValue<DataPacket>());
        } else {
            EXPECT_TRUE(last == p);
        }
    }
}

TYPED_TEST(SectionTypes, DumpLeavesTheStreamDecimal)
{
    for (auto base : {std::ios_base::hex, std::ios_base::oct, std::ios_base::dec}) {
        std::ostringstream os;
        os.setf(base, std::ios_base::basefield);
        ConcretePacket<TypeParam>::create(Section<TypeParam>::bytes(4)).dump(os);
        os << 10;
        // A leftover hex would print 10 as a, a leftover octal as 12. The newline shows that the
        // dump ended its last line.
        EXPECT_EQ(os.str().substr(os.str().size() - 3), "\n10");
    }
}

TYPED_TEST(SectionTypes, DumpTextDoesNotDependOnOtherStreamFlags)
{
    Bytes const b = Section<TypeParam>::bytes(4);
    std::ostringstream os;
    os << std::showbase << std::uppercase << std::hex;
    ConcretePacket<TypeParam>::create(b).dump(os);
    // dumped() writes to a fresh stream with default flags, which gives the reference text.
    EXPECT_EQ(os.str(), dumped<TypeParam>(b));
}

TYPED_TEST(SectionTypes, CreateAndInit)
{
    typedef ConcretePacket<TypeParam> P;
    P p = P::create();
    // Header plus CRC, 12 or 16 bytes: the payload range is empty, hence no next packet.
    EXPECT_EQ(p.size(), Section<TypeParam>::headSize + 4);
    EXPECT_FALSE(p.next());
    EXPECT_NO_THROW(p->init());
    EXPECT_THROW(P::create(Section<TypeParam>::headSize + 3), TruncatedPacketException);
    Bytes shortHeader = Section<TypeParam>::bytes(0);
    shortHeader.resize(Section<TypeParam>::headSize - 1);
    // SizesAndPayloadRange creates packets from 7 and 11 bytes without a throw, so it is init()
    // that must reject the cut header.
    EXPECT_THROW(P::create(shortHeader)->init(), TruncatedPacketException);
}
