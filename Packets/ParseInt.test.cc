// SPDX-License-Identifier: BSD-2-Clause
#include "Packets/ParseInt.hh"

#include <functional>
#include <sstream>
#include "Packets/TestPackets.test.hh"

using namespace velk;
using velk::test::PacketTest;

namespace {

/// A data packet over `bytes`, kept alive for the parsers built on it.
class Bytes
{
public:
    // Takes a plain byte vector, so a table row can be turned into a packet on the spot.
    Bytes(std::vector<std::uint8_t> const & bytes) : packet_(DataPacket::create(bytes)) {}

    template <class Parser>
    Parser at(PacketData::difference_type offset) const
    {
        // The offset is not checked here, so that tests can ask for -1 or one past the end and see
        // the parser's own constructor throw. The parser writes to the packet's bytes even though
        // this method is const.
        return Parser(packet_.data().begin() + offset, &packet_.data());
    }

    std::vector<std::uint8_t> bytes() const
    {
        // Returns a copy, so a later write through a parser does not change a result already
        // taken.
        return std::vector<std::uint8_t>(packet_.data().begin(), packet_.data().end());
    }

private:
    DataPacket packet_;
};

// Reads one field at offset 0, so the bit numbers in a parser's arguments count from the first
// byte of the row. The result is widened to 32 bits, which lets flags (0 or 1) and integers of
// different widths share one function type in the table.
template <class Parser>
std::uint32_t readAt(Bytes const & b)
{
    return b.template at<Parser>(0).value();
}

// One row of the read table. `parser` is a label for the failure message; `read` is the readAt
// instantiation that does the work.
struct ReadCase
{
    char const * parser;
    std::vector<std::uint8_t> bytes;
    std::function<std::uint32_t(Bytes const &)> read;
    std::uint32_t expected;
};

class ParseIntTest : public PacketTest {};

} // namespace

TEST_F(ParseIntTest, ReadsFieldsAsLaidOut)
{
    std::vector<std::uint8_t> const b0b1 = {0xB0, 0x1C};
    std::vector<std::uint8_t> const eb = {0xEB};
    // Bits count from the left. 0xB0 0x1C is 1011 0000 0001 1100: bit 0 is 1, bit 1 is 0, bits 2
    // and 3 are 11 (3), and bits 4 to 15 are 0x01C (28). 0xEB is 1110 1011, where bits 2 to 6 are
    // 10101 (21). UIntField<4,36> is 32 bits wide but touches five bytes, so reading it has to
    // cope with more than 32 bits of input.
    ReadCase const cases[] = {
        // The two header bytes 0xB0 0x1C.
        {"Flag<0>", b0b1, readAt<Parse_Flag<0> >, 1},
        {"Flag<1>", b0b1, readAt<Parse_Flag<1> >, 0},
        {"UIntField<2,4>", b0b1, readAt<Parse_UIntField<2, 4> >, 3},
        {"UIntField<4,16>", b0b1, readAt<Parse_UIntField<4, 16> >, 28},
        // The single byte 0xEB.
        {"UIntField<0,2>", eb, readAt<Parse_UIntField<0, 2> >, 3},
        {"UIntField<2,4>", eb, readAt<Parse_UIntField<2, 4> >, 2},
        {"UIntField<4,6>", eb, readAt<Parse_UIntField<4, 6> >, 2},
        {"UIntField<2,7>", eb, readAt<Parse_UIntField<2, 7> >, 21},
        {"Flag<6>", eb, readAt<Parse_Flag<6> >, 1},
        {"Flag<7>", eb, readAt<Parse_Flag<7> >, 1},
        // Extremes of one and two bytes.
        {"UIntField<4,16> all ones", {0xFF, 0xFF}, readAt<Parse_UIntField<4, 16> >, 4095},
        {"UIntField<4,16> high nibble only", {0xF0, 0x00}, readAt<Parse_UIntField<4, 16> >, 0},
        {"Flag<0> 0x80", {0x80}, readAt<Parse_Flag<0> >, 1},
        {"Flag<0> 0x7F", {0x7F}, readAt<Parse_Flag<0> >, 0},
        {"Flag<7> 0x01", {0x01}, readAt<Parse_Flag<7> >, 1},
        {"Flag<7> 0xFE", {0xFE}, readAt<Parse_Flag<7> >, 0},
        // Whole integers, most significant byte first.
        {"UInt8", {0x41}, readAt<Parse_UInt8>, 0x41},
        {"UInt16", {0x12, 0x34}, readAt<Parse_UInt16>, 0x1234},
        {"UInt32", {0xDE, 0xAD, 0xBE, 0xEF}, readAt<Parse_UInt32>, 0xDEADBEEF},
        // Beyond two bytes and past bit 7, by the same rules.
        {"Flag<9>", {0x00, 0x40}, readAt<Parse_Flag<9> >, 1},
        {"Flag<15>", {0xFF, 0xFE}, readAt<Parse_Flag<15> >, 0},
        {"UIntField<8,16>", {0xAA, 0x5C}, readAt<Parse_UIntField<8, 16> >, 0x5C},
        {"UIntField<12,20>", {0x00, 0x0A, 0xBF}, readAt<Parse_UIntField<12, 20> >, 0xAB},
        {"UIntField<4,28>", {0xF1, 0x23, 0x45, 0x6F}, readAt<Parse_UIntField<4, 28> >, 0x123456},
        {"UIntField<0,32>", {0x89, 0xAB, 0xCD, 0xEF}, readAt<Parse_UIntField<0, 32> >, 0x89ABCDEF},
        {"UIntField<4,36>", {0xF1, 0x23, 0x45, 0x67, 0x8F}, readAt<Parse_UIntField<4, 36> >,
         0x12345678},
    };
    // The temporary Bytes lives until the end of the full expression, and read() returns a number
    // rather than a parser, so nothing refers to the packet after it is gone.
    for (ReadCase const & c : cases)
        EXPECT_EQ(c.expected, c.read(Bytes(c.bytes))) << c.parser;
}

namespace {

// One row of the write table. `after` holds the whole data, so a disturbed bit next to the field
// shows up as well as a wrong field.
struct WriteCase
{
    char const * parser;
    std::vector<std::uint8_t> before;
    std::function<void(Bytes const &)> write;
    std::vector<std::uint8_t> after;
};

// Builds the write step for a row: it stores `v` at offset 0 and reads it back through the same
// parser. `v` must fit the field, or the read-back check fails; a value that is too wide has its
// own test below.
template <class Parser>
std::function<void(Bytes const &)> writeAt(std::uint32_t v)
{
    return [v](Bytes const & b) {
        Parser p = b.template at<Parser>(0);
        // The cast to value_type turns 1 and 0 into a bool for flags and narrows the number for
        // the 16-bit parser.
        p.value(typename Parser::value_type(v));
        EXPECT_EQ(typename Parser::value_type(v), p.value());
    };
}

} // namespace

TEST_F(ParseIntTest, WritesKeepBitsOutsideTheField)
{
    // Writing 1 (01) into bits 2 and 3 of 0xEB (1110 1011) gives 1101 1011, 0xDB. Clearing bits 2
    // to 6 of 0xFF leaves 1100 0001, 0xC1. UIntField<12,20> splits 0x5A over two bytes: 5 goes
    // into the low half of the second and A into the high half of the third.
    WriteCase const cases[] = {
        {"UIntField<2,4> into 0xEB", {0xEB}, writeAt<Parse_UIntField<2, 4> >(1), {0xDB}},
        {"UIntField<2,4> into 0", {0x00}, writeAt<Parse_UIntField<2, 4> >(3), {0x30}},
        {"UIntField<4,16> into 0xB0 0x1C", {0xB0, 0x1C}, writeAt<Parse_UIntField<4, 16> >(0xABC),
         {0xBA, 0xBC}},
        {"UIntField<2,7> into ones", {0xFF}, writeAt<Parse_UIntField<2, 7> >(0), {0xC1}},
        {"UIntField<12,20> into ones", {0xFF, 0xFF, 0xFF}, writeAt<Parse_UIntField<12, 20> >(0x5A),
         {0xFF, 0xF5, 0xAF}},
        {"UIntField<4,36> into zeros", {0x00, 0x00, 0x00, 0x00, 0x00},
         writeAt<Parse_UIntField<4, 36> >(0xFFFFFFFF), {0x0F, 0xFF, 0xFF, 0xFF, 0xF0}},
        {"Flag<1> set", {0x81}, writeAt<Parse_Flag<1> >(1), {0xC1}},
        {"Flag<0> clear", {0xFF}, writeAt<Parse_Flag<0> >(0), {0x7F}},
        {"Flag<10> set", {0x00, 0x00}, writeAt<Parse_Flag<10> >(1), {0x00, 0x20}},
        {"UInt16", {0x00, 0x00, 0x77}, writeAt<Parse_UInt16>(0xBEEF), {0xBE, 0xEF, 0x77}},
        {"UInt32", {0, 0, 0, 0}, writeAt<Parse_UInt32>(0x01020304), {1, 2, 3, 4}},
    };
    for (WriteCase const & c : cases) {
        Bytes b(c.before);
        c.write(b);
        EXPECT_EQ(c.after, b.bytes()) << c.parser;
    }
}

TEST_F(ParseIntTest, TooWideValueIsCutToTheField)
{
    Bytes b({0x00});
    // 7 is 111 in binary; its low two bits, 11, land in bits 2 and 3 and give 0x30. If the third
    // bit were not cut off it would spill into bit 1 and give 0x70.
    b.at<Parse_UIntField<2, 4> >(0) = 0x7;
    EXPECT_EQ(std::vector<std::uint8_t>({0x30}), b.bytes());
}

TEST_F(ParseIntTest, FieldsMustEndInsideTheData)
{
    Bytes b({1, 2, 3, 4});
    // Ending exactly at the last byte is fine.
    EXPECT_EQ(4u, b.at<Parse_UInt8>(3).value());
    EXPECT_EQ(0x0304u, b.at<Parse_UInt16>(2).value());
    EXPECT_EQ(0x01020304u, b.at<Parse_UInt32>(0).value());
    // The constructor throws, so no value has to be read for these checks. The extra parentheses
    // in some of them keep the comma between template arguments from splitting the macro's
    // arguments.
    EXPECT_THROW(b.at<Parse_UInt16>(3), TruncatedPacketException);
    EXPECT_THROW(b.at<Parse_UInt32>(1), TruncatedPacketException);
    EXPECT_THROW((b.at<Parse_UIntField<4, 16> >(3)), TruncatedPacketException);
    // The field begins in the last byte, but its fixed_bytes is 35 / 8 + 1 = 5, one more than the
    // data has.
    EXPECT_THROW((b.at<Parse_UIntField<28, 36> >(0)), TruncatedPacketException);
    // Bit 8 lies in the byte after the parser's position, so this flag needs two bytes from offset
    // 3.
    EXPECT_THROW(b.at<Parse_Flag<8> >(3), TruncatedPacketException);
    // Before the first byte, or at or past the end: nothing is read.
    EXPECT_THROW(b.at<Parse_UInt8>(-1), TruncatedPacketException);
    EXPECT_THROW(b.at<Parse_UInt8>(4), TruncatedPacketException);
    EXPECT_THROW(b.at<Parse_Flag<0> >(4), TruncatedPacketException);
}

TEST_F(ParseIntTest, EveryStrictPrefixOfAFieldIsTruncated)
{
    std::vector<std::uint8_t> const bytes = {0x89, 0xAB, 0xCD, 0xEF, 0x01};
    // The 32-bit field from bit 4 needs all five bytes, so lengths 0 to 4 must fail. Parse_UInt32
    // needs four, hence the narrower condition for it.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        Bytes b(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + n));
        EXPECT_THROW((b.at<Parse_UIntField<4, 36> >(0)), TruncatedPacketException) << n;
        if (n < 4) {
            EXPECT_THROW(b.at<Parse_UInt32>(0), TruncatedPacketException) << n;
        }
    }
}

TEST_F(ParseIntTest, OperatorsGoThroughTheValue)
{
    Bytes b({0xFE, 0x00, 0xFF});
    Parse_UInt8 p = b.at<Parse_UInt8>(0);
    // The casts bring the result back to eight bits before comparing: ~0xFE is 0x01, and -0xFE is
    // 0x100 - 0xFE = 0x02.
    EXPECT_EQ(0x01, std::uint8_t(~p));
    EXPECT_EQ(0, std::uint8_t(!p));
    EXPECT_EQ(0x02, std::uint8_t(-p));
    // Postfix operators return the old number, prefix ones the parser, hence value() on the
    // latter. The byte goes 0xFE, 0xFF, 0x00, 0xFF and back to 0xFE, which the check of all the
    // bytes further down relies on.
    EXPECT_EQ(0xFE, p++);
    EXPECT_EQ(0xFF, p.value());
    EXPECT_EQ(0x00, (++p).value()); // wraps within the field's type
    EXPECT_EQ(0x00, p--);
    EXPECT_EQ(0xFE, (--p).value());
    EXPECT_EQ(0xFE + 1, p + 1); // converts where a number is expected

    Parse_UIntField<4, 8> nibble = b.at<Parse_UIntField<4, 8> >(1);
    // The increment stays in the low half of the second byte, between neighbours that must not
    // change.
    ++nibble;
    EXPECT_EQ(std::vector<std::uint8_t>({0xFE, 0x01, 0xFF}), b.bytes());

    Parse_Flag<7> flag = b.at<Parse_Flag<7> >(2);
    EXPECT_TRUE(flag);
    EXPECT_FALSE(!flag);
    // Assignment writes through to the byte: clearing its lowest bit turns 0xFF into 0xFE.
    flag = false;
    EXPECT_EQ(0xFE, b.bytes()[2]);
}

TEST_F(ParseIntTest, PrintsNumbersInTheStreamsBase)
{
    Bytes b({0x41, 0xB0, 0x1C, 0xFF, 0xFF, 0xFF, 0xFF});
    std::ostringstream os;
    // std::hex stays in force until std::dec, so the fields between them print in hexadecimal.
    // Bytes 1 and 2, 0xB0 0x1C, appear as 1c (bits 4 to 15), as b01c and then as 45084. The two
    // flags have no space between them and read as "10". The 8-bit 0x41 prints as 65, not as the
    // letter A.
    os << b.at<Parse_UInt8>(0) << ' ' << std::hex << b.at<Parse_UInt8>(0) << ' '
       << b.at<Parse_UIntField<4, 16> >(1) << ' ' << b.at<Parse_UInt16>(1) << ' '
       << std::dec << b.at<Parse_UInt16>(1) << ' ' << b.at<Parse_UInt32>(3) << ' '
       << b.at<Parse_Flag<0> >(1) << b.at<Parse_Flag<1> >(1) << ' '
       << b.at<Parse_UIntField<2, 4> >(1);
    EXPECT_EQ("65 41 1c b01c 45084 4294967295 10 3", os.str());
}
