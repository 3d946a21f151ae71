#include "Packets/PacketData.hh"

#include "Packets/TestPackets.test.hh"

using namespace velk;
using namespace velk::test;

TEST_F(PacketTest, FirstWindowCoversTheWholeStorage)
{
    DataPacket p = DataPacket::create(countingBytes(20));
    EXPECT_EQ(20u, p.size());
    EXPECT_FALSE(p.data().empty());
    EXPECT_EQ(Peek::storage(p)->begin(), p.data().begin());
    EXPECT_EQ(Peek::storage(p)->end(), p.data().end());
    EXPECT_EQ(19, p.data()[19]);
    p.data()[19] = 0xAB;
    PacketData const & view = p.data();
    EXPECT_EQ(0xAB, view[19]);
}

TEST_F(PacketTest, ResizeToTheSameSizeChangesNothing)
{
    OuterPacket p = OuterPacket::create(countingBytes(30));
    Packet inner = p.next();
    PacketData::iterator const b = p.data().begin();
    inner.data().resize(16, 0x55);
    EXPECT_EQ(b, p.data().begin());
    EXPECT_EQ(30u, p.size());
    EXPECT_EQ(countingBytes(30), std::vector<std::uint8_t>(p.data().begin(), p.data().end()));
}

TEST_F(PacketTest, EmptyingTheLastLayerShrinksTheOnesBefore)
{
    OuterPacket p = OuterPacket::create(countingBytes(30));
    Packet inner = p.next();
    inner.data().resize(0, 0);
    EXPECT_TRUE(inner.data().empty());
    EXPECT_EQ(14u, p.size());
    EXPECT_EQ(14, inner.data().begin() - p.data().begin());
}

TEST_F(PacketTest, SingleByteInsertAndErase)
{
    DataPacket p = DataPacket::create(countingBytes(3));
    p.data().insert(p.data().begin() + 1, 0x77);
    p.data().erase(p.data().begin());
    EXPECT_EQ(std::vector<std::uint8_t>({0x77, 1, 2}),
              std::vector<std::uint8_t>(p.data().begin(), p.data().end()));
}

TEST_F(PacketTest, ClearDetachesEveryLaterLayer)
{
    OuterPacket p = OuterPacket::create(countingBytes(100));
    Packet inner = p.next();
    Packet data = inner.next();
    p.data().clear();
    EXPECT_TRUE(p.data().empty());
    EXPECT_TRUE(p);
    EXPECT_FALSE(inner);
    EXPECT_FALSE(data);
    EXPECT_EQ(86u, inner.size());
    EXPECT_EQ(66u, data.size());
}

TEST(PacketDataDeathTest, DetachedOrOutOfRangeAccessAborts)
{
    EXPECT_DEATH(
        {
            OuterPacket p = OuterPacket::create(countingBytes(30));
            Packet inner = p.next();
            p.data().clear();
            inner.data().begin();
        },
        "");
    EXPECT_DEATH(
        {
            DataPacket p = DataPacket::create(countingBytes(3));
            p.data()[3];
        },
        "");
}

TEST(PacketDataTest, TruncatedPacketMessage)
{
    EXPECT_STREQ("truncated packet", TruncatedPacketException().what());
}
