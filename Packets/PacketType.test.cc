// SPDX-License-Identifier: BSD-2-Clause
#include "Packets/PacketType.hh"

#include "Packets/TestPackets.test.hh"

using namespace velk;
using namespace velk::test;

namespace {

// One row of the range table: a packet type, the size to create it at and the range expected from
// it. The bounds are offsets from data().begin() and are compared when `present` is true, so the
// zeros in the other rows are placeholders.
struct RangeCase
{
    PacketInterpreterBase::factory_t type;
    std::size_t size;
    bool present;
    long begin, end;
};

} // namespace

TEST_F(PacketTest, MixinRangeLiesBetweenHeaderAndTrailer)
{
    // The range starts behind the header and ends before the trailer. At 17 bytes FramedPacket
    // leaves 17 - 12 - 4 = 1 byte, from 12 to 13. At 16 the range is empty yet still present, and
    // at 15 header and trailer no longer fit, so there is none.
    RangeCase const cases[] = {
        // 12-byte header, 4-byte trailer.
        {FramedPacket::factory(), 20, true, 12, 16},
        {FramedPacket::factory(), 17, true, 12, 13},
        {FramedPacket::factory(), 16, true, 12, 12},
        {FramedPacket::factory(), 15, false, 0, 0},
        // A 10-byte header and no trailer.
        {LeafPacket::factory(), 20, true, 10, 20},
        {LeafPacket::factory(), 10, true, 10, 10},
        {LeafPacket::factory(), 9, false, 0, 0},
        {LeafPacket::factory(), 0, false, 0, 0},
    };
    for (RangeCase const & c : cases) {
        // With noinit a packet can be made shorter than its own header, which the rows of 15, 9
        // and 0 bytes need.
        PacketInterpreterBase::ptr p = c.type->create(c.size, PacketInterpreterBase::noinit);
        PacketInterpreterBase::optional_range r = p->nextPacketRange();
        ASSERT_EQ(c.present, bool(r)) << c.size;
        if (r) {
            EXPECT_EQ(c.begin, r->begin() - p->data().begin()) << c.size;
            EXPECT_EQ(c.end, r->end() - p->data().begin()) << c.size;
        }
    }
}

TEST_F(PacketTest, MixinInitRunsTheParsersInit)
{
    // Received bytes are not checked; the mixin's init() checks the fixed
    // header through the parser.
    LeafPacket shortLeaf = LeafPacket::create(countingBytes(9));
    EXPECT_THROW(LeafType::mixin::init(shortLeaf), TruncatedPacketException);
    LeafPacket leaf = LeafPacket::create(countingBytes(10));
    EXPECT_NO_THROW(LeafType::mixin::init(leaf));
    // init() checks the header but leaves received bytes as they were.
    EXPECT_EQ(countingBytes(10), std::vector<std::uint8_t>(leaf.data().begin(), leaf.data().end()));
    EXPECT_EQ(10u, LeafType::mixin::initSize());
}

TEST_F(PacketTest, DataPacketKeepsEveryDefault)
{
    DataPacket empty = DataPacket::create();
    EXPECT_EQ(0u, empty.size());
    DataPacket five = DataPacket::create(5);
    EXPECT_EQ(std::vector<std::uint8_t>(5, 0),
              std::vector<std::uint8_t>(five.data().begin(), five.data().end()));
    EXPECT_FALSE(Peek::interpreter(five)->nextPacketRange());
    EXPECT_EQ(nullptr, Peek::interpreter(five)->nextPacketType());
    // Without a range and a next type there is no following packet, so last() is the packet
    // itself.
    EXPECT_FALSE(five.next());
    EXPECT_EQ(five, five.last());
    // The type answers size_t(-1) while the interpreter over it answers 0: the type's value is not
    // handed on as it stands.
    EXPECT_EQ(size_t(-1), DataPacketType::initHeadSize());
    EXPECT_EQ(0u, PacketInterpreter<DataPacketType>::initHeadSize());
    EXPECT_EQ(PacketTypeBase::no_factory(), PacketInterpreterBase::no_factory());
    EXPECT_FALSE(PacketTypeBase::no_range());
}

TEST_F(PacketTest, TypeIdsNameThePacketType)
{
    DataPacket a = DataPacket::create(), b = DataPacket::create(3);
    FramedPacket framed = FramedPacket::create();
    EXPECT_EQ(a.typeId(), b.typeId());
    EXPECT_NE(a.typeId(), framed.typeId());
    // Exactly one of the two comparisons may hold, as a strict order over different ids requires.
    EXPECT_NE(a.typeId() < framed.typeId(), framed.typeId() < a.typeId());
    EXPECT_EQ("velk::ConcretePacket<velk::DataPacketType>", a.typeId().name());
}
