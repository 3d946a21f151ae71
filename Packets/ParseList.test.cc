// SPDX-License-Identifier: BSD-2-Clause
#include "Packets/ParseList.hh"

#include <vector>
#include "Packets/TestPackets.test.hh"

using namespace velk;
using velk::test::PacketTest;

namespace {

// A fixed-size element: a 16-bit id and an 8-bit value.
struct Parse_Pair : public PacketParserBase
{
    Parse_Pair(data_iterator i, state_type s) : PacketParserBase(i, s) {}

    VELK_PARSER_FIELDS(PacketParserBase,
        (Field, id,    Parse_UInt16)
        (Field, value, Parse_UInt8 ) )
};

// A variable-size element: tag, length, body.
struct Parse_Tlv : public PacketParserBase
{
    Parse_Tlv(data_iterator i, state_type s) : PacketParserBase(i, s) {}

    // `length` counts the body alone, so an element takes 2 + length bytes. A newly inserted
    // element starts as two zero bytes, which is a complete TLV with an empty body.
    VELK_PARSER_FIELDS(PacketParserBase,
        (Field, tag,    Parse_UInt8)
        (Field, length, Parse_UInt8)
        (List,  body,   length, Parse_List<Parse_UInt8>) )
};

// The _offset names give the place just behind an entry: `length` starts at 1 and ends at 2. The
// body's end depends on the data, so it has a minimum, reached when the body is empty.
static_assert(Parse_Tlv::fixed_bytes == 2 && Parse_Tlv::variable_size
                  && Parse_Tlv::length_offset == 2 && Parse_Tlv::body_offset.minimum == 2,
              "a list entry is empty at its minimum");
static_assert(!Parse_Pair::variable_size && Parse_Pair::fixed_bytes == 3, "a fixed element");

// A header with two loops and a field between and after them: a count of
// pairs in bytes, then a 12-bit length that covers the TLV loop and the
// 2-byte trailer after it, a field behind both and the trailer.
struct Parse_Table : public PacketParserBase
{
    Parse_Table(data_iterator i, state_type s) : PacketParserBase(i, s) {}

    // The position of `marker` and of everything after it depends on pairs_length. `flag` overlays
    // the first bit of the two bytes whose last 12 bits are tlvs_length, so writing one must keep
    // the other. ByteCount<2> takes the trailer off the length: 0x0B is 11, of which 9 bytes are
    // TLVs. trailer() reads at bytes(), the end of the last list.
    VELK_PARSER_FIELDS(PacketParserBase,
        (Field, pairs_length, Parse_UInt8)
        (List,  pairs,        pairs_length, Parse_List<Parse_Pair>)
        (Field, marker,       Parse_UInt8)
        (Overlay, flag,       Parse_Flag<0>)
        (Field, tlvs_length,  Parse_UIntField<4, 16>)
        (List,  tlvs,         tlvs_length, Parse_List<Parse_Tlv, ByteCount<2>>) )

    Parse_UInt16 trailer() const { return parse<Parse_UInt16>(bytes()); }
};

// Counted in elements.
struct Parse_Counted : public PacketParserBase
{
    Parse_Counted(data_iterator i, state_type s) : PacketParserBase(i, s) {}

    // tlv_count sits behind `words`, so its offset changes with `count`: with two words it is at 1
    // + 2 * 2 = 5.
    VELK_PARSER_FIELDS(PacketParserBase,
        (Field, count, Parse_UInt8)
        (List,  words, count, Parse_List<Parse_UInt16, ElementCount>)
        (Field, tlv_count, Parse_UInt8)
        (List,  tlvs,  tlv_count, Parse_List<Parse_Tlv, ElementCount>) )
};

// Supplies a parser and leaves the rest to the defaults of PacketTypeBase, so the tests can use a
// header parser as a whole packet.
template <class Parser>
struct HeaderOnlyType : public PacketTypeBase
{
    typedef Parser parser;
};

typedef ConcretePacket<HeaderOnlyType<Parse_Table>> Table;
typedef ConcretePacket<HeaderOnlyType<Parse_Counted>> Counted;

// pairs: (0x0102, 3), (0x0405, 6); marker 0x77; flag set, 12-bit length 9:
// TLVs (1, "ab"), (2, ""), (3, "c"); trailer 0xEEFF.
std::vector<std::uint8_t> const table = {
    0x06, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
    0x77, 0x80, 0x0B,
    0x01, 0x02, 'a', 'b', 0x02, 0x00, 0x03, 0x01, 'c',
    0xEE, 0xFF};

std::vector<std::uint8_t> bytesOf(Packet p)
{
    return std::vector<std::uint8_t>(p.data().begin(), p.data().end());
}

// Reads the whole body, so a TLV whose body overruns makes this throw rather than return a part of
// it.
std::string bodyOf(Parse_Tlv t)
{
    std::string s;
    for (Parse_UInt8 b : t.body())
        s += char(b.value());
    return s;
}

class ParseListTest : public PacketTest {};

} // namespace

TEST_F(ParseListTest, ReadsFixedAndVariableElementsAndTheFieldsBehindThem)
{
    Table t = Table::create(table);
    EXPECT_EQ(2u, t->pairs().size());
    EXPECT_EQ(6u, t->pairs().bytes());
    EXPECT_EQ(0x0405u, t->pairs()[1].id());
    EXPECT_EQ(3u, t->pairs().front().value());
    EXPECT_EQ(0x77u, t->marker());
    EXPECT_TRUE(t->flag());
    EXPECT_EQ(3u, t->tlvs().size());
    EXPECT_EQ(9u, t->tlvs().bytes());
    std::vector<std::string> bodies;
    std::vector<unsigned> tags;
    for (Parse_Tlv tlv : t->tlvs()) {
        tags.push_back(tlv.tag());
        bodies.push_back(bodyOf(tlv));
    }
    EXPECT_EQ((std::vector<unsigned>{1, 2, 3}), tags);
    EXPECT_EQ((std::vector<std::string>{"ab", "", "c"}), bodies);
    EXPECT_EQ(3u, t->tlvs()[2].tag());
    EXPECT_EQ(3u, t->tlvs().back().tag());
    EXPECT_EQ(0xEEFFu, t->trailer());
    // 1 + 6 for the pairs, 1 for the marker, 2 for the length and 9 for the TLVs; the two trailer
    // bytes are not part of the header.
    EXPECT_EQ(19u, t->bytes());
    EXPECT_THROW(t->tlvs()[3], std::out_of_range);
    EXPECT_THROW(t->pairs()[2], std::out_of_range);

    // Counted in elements: two words, then two TLVs.
    Counted c = Counted::create(std::vector<std::uint8_t>{
        0x02, 0x00, 0x01, 0x00, 0x02, 0x02, 0x09, 0x01, 'x', 0x08, 0x00});
    EXPECT_EQ(2u, c->words().size());
    EXPECT_EQ(2u, c->words()[1]);
    EXPECT_EQ(2u, c->tlvs().size());
    EXPECT_EQ("x", bodyOf(c->tlvs().front()));
    EXPECT_EQ(8u, c->tlvs().back().tag());
    // 1 + 4 for the words, then 1 + 3 + 2 for the TLVs, whose sizes come from their own length
    // bytes.
    EXPECT_EQ(11u, c->bytes());
}

// No half element is ever handed out: every way a range or an element can
// overrun is the caller's TruncatedPacketException.
TEST_F(ParseListTest, WhatDoesNotFitIsTruncated)
{
    // Selects which part of the table a case reads; the throw must come from that access, not from
    // creating the packet.
    enum Access { Pairs, Tlvs, Trailer };
    struct Case
    {
        // A case sets the byte at `at` to `value` in a copy of the table and may then shorten it
        // to `cut` bytes.
        char const * what;
        std::size_t at;
        std::uint8_t value;
        std::size_t cut;  // bytes kept, 0: all
        Access access;
        unsigned handed;  // whole TLVs seen before the throw
    };
    // Byte 9 is the low part of tlvs_length and byte 17 the length of the third TLV; the loop
    // starts at 10 and normally ends at 19. With byte 17 at 2 the last body would need bytes 18
    // and 19, past the loop but inside the data. With byte 9 at 9 the loop ends at 17 and leaves
    // one byte for the third TLV's two-byte fixed part. With 0x0D it ends at 21, the end of the
    // data, and no trailer is left.
    Case const cases[] = {
        {"pair count not a multiple of the element", 0, 0x05, 0, Pairs, 0},
        {"pair count past the data", 0, 0xF0, 0, Pairs, 0},
        {"TLV length past the data", 9, 0x20, 0, Tlvs, 0},
        {"TLV length shorter than the trailer", 9, 0x01, 0, Tlvs, 0},
        {"TLV body past its loop, inside the data", 17, 0x02, 0, Tlvs, 2},
        {"TLV fixed part past its loop", 9, 0x09, 0, Tlvs, 2},
        {"data cut inside the TLV loop", 0, 0x06, 15, Tlvs, 0},
        {"trailer behind a loop past the data", 9, 0x0D, 0, Trailer, 0},
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> bytes = table;
        bytes[c.at] = c.value;
        if (c.cut)
            bytes.resize(c.cut);
        Table t = Table::create(bytes);
        // Declared outside the checked statement so that the count survives the throw.
        unsigned handed = 0;
        switch (c.access) {
        case Pairs:
            EXPECT_THROW(t->pairs().size(), TruncatedPacketException);
            break;
        case Tlvs:
            EXPECT_THROW(
                {
                    for (Parse_Tlv tlv : t->tlvs()) {
                        bodyOf(tlv);
                        // Reached after the body was read in full, so a TLV that throws on the way
                        // is not counted.
                        ++handed;
                    }
                },
                TruncatedPacketException);
            EXPECT_EQ(c.handed, handed);
            break;
        case Trailer:
            EXPECT_THROW(t->trailer(), TruncatedPacketException);
            break;
        }
    }

    // Three words need six bytes, but five follow the count.
    Counted c = Counted::create(std::vector<std::uint8_t>{0x03, 0x00, 0x01, 0x00, 0x02, 0x00});
    EXPECT_THROW(c->words().size(), TruncatedPacketException);
    // The first TLV is whole and uses up the data. size() has to walk variable-size elements, so
    // it finds the second one missing.
    Counted v = Counted::create(std::vector<std::uint8_t>{0x00, 0x02, 0x09, 0x01, 'x'});
    EXPECT_THROW(v->tlvs().size(), TruncatedPacketException);
}

TEST_F(ParseListTest, ChangesKeepTheSizeFieldAndTheBytesBehind)
{
    Table t = Table::create(table);
    // `added` stays usable below because setting its fields writes in place and resizes nothing.
    Parse_Pair added = t->pairs().push_back();
    added.id() = 0x0A0B;
    added.value() = 0x0C;
    EXPECT_EQ(9u, t->pairs_length());
    EXPECT_EQ(3u, t->pairs().size());
    EXPECT_EQ(0x77u, t->marker());
    EXPECT_EQ(0xEEFFu, t->trailer());
    EXPECT_EQ(table.size() + 3, t.size());

    // Insert at the front, erase in the middle.
    auto tlvs = t->tlvs();
    // The new TLV is two zero bytes, so tlvs_length goes from 11 to 13. `tlvs` may be used again
    // afterwards because the change was made on it; other parsers and iterators taken earlier may
    // not.
    auto first = tlvs.insert(tlvs.begin());
    (*first).tag() = 9;
    EXPECT_EQ(13u, t->tlvs_length());
    // The flag shares its two bytes with the length just rewritten.
    EXPECT_TRUE(t->flag());
    // The tags are now 9, 1, 2, 3, so this removes the empty TLV 2 and its two bytes.
    tlvs.erase(std::next(tlvs.begin(), 2));
    EXPECT_EQ(11u, t->tlvs_length());
    std::vector<unsigned> tags;
    for (Parse_Tlv tlv : t->tlvs())
        tags.push_back(tlv.tag());
    EXPECT_EQ((std::vector<unsigned>{9, 1, 3}), tags);

    // A nested change: the TLV's length and the loop's both follow.
    tlvs.change(std::next(tlvs.begin()), [](Parse_Tlv tlv) { tlv.body().push_back() = 'z'; });
    // The inner push_back corrects the TLV's own length, from 2 to 3. The loop's length, from 11
    // to 12, is corrected by change(), since the inner list has no access to that field.
    EXPECT_EQ("abz", bodyOf(t->tlvs()[1]));
    EXPECT_EQ(3u, t->tlvs()[1].length());
    EXPECT_EQ(12u, t->tlvs_length());
    EXPECT_EQ(0xEEFFu, t->trailer());

    // Shifts all that follows by nine bytes, so `tlvs` is stale from here on and the checks take
    // fresh parsers from `t`.
    t->pairs().clear();
    EXPECT_EQ(0u, t->pairs_length());
    EXPECT_EQ(0x77u, t->marker());
    EXPECT_EQ(0xEEFFu, t->trailer());
    // In order: the pair added, the TLV inserted, the TLV erased, the 'z' and the three pairs
    // cleared, which makes 16 bytes.
    EXPECT_EQ(table.size() + 3 + 2 - 2 + 1 - 9, t.size());

    Counted c = Counted::create(std::vector<std::uint8_t>{0x00, 0x00});
    // Adding a word moves tlv_count from offset 1 to 3; each call below goes through `c` again and
    // so finds it at its new place.
    c->words().push_back() = 0x1234;
    c->tlvs().push_back().tag() = 5;
    c->tlvs().push_back().tag() = 6;
    EXPECT_EQ(1u, c->count());
    EXPECT_EQ(2u, c->tlv_count());
    EXPECT_EQ((std::vector<std::uint8_t>{0x01, 0x12, 0x34, 0x02, 0x05, 0x00, 0x06, 0x00}),
              bytesOf(c));
    c->tlvs().erase(c->tlvs().begin());
    // The count drops by one element, although two bytes were removed.
    EXPECT_EQ(1u, c->tlv_count());
    EXPECT_EQ(6u, c->tlvs().front().tag());
}

TEST_F(ParseListTest, ASizeFieldThatCannotCountMoreRefusesTheChange)
{
    // One count byte and 255 elements: the count is already at the largest value eight bits hold.
    std::vector<std::uint8_t> full(1 + 255, 0);
    full[0] = 255;
    typedef Parse_List<Parse_UInt8, ByteCount<>, Parse_UInt8> Bytes;
    DataPacket p = DataPacket::create(full);
    // Outside a field list the size field is passed in by hand: it is byte 0, and the list starts
    // right behind it.
    Bytes b(p.data().begin() + 1, &p.data(), Parse_UInt8(p.data().begin(), &p.data()));
    EXPECT_EQ(255u, b.size());
    // The count would have to become 256. It is refused before any byte is inserted, so the data
    // is unchanged and `b` can still be used for the erase.
    EXPECT_THROW(b.push_back(), std::length_error);
    EXPECT_EQ(full, bytesOf(p));
    b.erase(b.begin());
    EXPECT_EQ(254u, p.data()[0]);
    EXPECT_EQ(255u, p.size());
}

namespace {

// `total` counts everything after it: `n`, the list `first` and the list
// `rest`, which ends where `total` does. A change of `first` must move both.
struct Parse_Nested : public PacketParserBase
{
    Parse_Nested(data_iterator i, state_type s) : PacketParserBase(i, s) {}

    // Naming (n, total) makes a change of `first` adjust both counts. `rest` has no length of its
    // own: it starts where `first` ends and runs to 1 + total.
    VELK_PARSER_FIELDS(PacketParserBase,
        (Field, total, Parse_UInt8)
        (Field, n,     Parse_UInt8)
        (List,  first, (n, total), Parse_List<Parse_UInt8>)
        (List,  rest,  total,      Parse_List<Parse_UInt8>) )
};

typedef ConcretePacket<HeaderOnlyType<Parse_Nested>> Nested;

} // namespace

TEST_F(ParseListTest, ACountThatCoversTheListTooIsKeptInStep)
{
    // total = 4 covers `n`, one byte of `first` and two of `rest`.
    Nested p = Nested::create(std::vector<std::uint8_t>{0x04, 0x01, 0x0A, 0x0B, 0x0C});
    EXPECT_EQ(2u, p->rest().size());
    // Both counts grow by one. If `total` stayed at 4, `rest` would end a byte early and lose
    // 0x0C.
    p->first().push_back() = 0x0F;
    EXPECT_EQ((std::vector<std::uint8_t>{0x05, 0x02, 0x0A, 0x0F, 0x0B, 0x0C}), bytesOf(p));
    EXPECT_EQ(0x0Bu, p->rest().front());
    p->first().erase(p->first().begin());
    EXPECT_EQ((std::vector<std::uint8_t>{0x04, 0x01, 0x0F, 0x0B, 0x0C}), bytesOf(p));

    // When the covering count is full, neither count changes.
    std::vector<std::uint8_t> full(2 + 255, 0);
    // `n` is 0, so it could count one more, but `total` cannot. The insertion must be refused as a
    // whole, with `n` still 0.
    full[0] = 255;
    Nested f = Nested::create(full);
    EXPECT_THROW(f->first().push_back(), std::length_error);
    EXPECT_EQ(full, bytesOf(f));
}
