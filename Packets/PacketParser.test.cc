// SPDX-License-Identifier: BSD-2-Clause
#include "Packets/PacketParser.hh"

#include <sstream>
#include <type_traits>
#include <boost/preprocessor/cat.hpp>
#include <boost/preprocessor/repetition/repeat.hpp>
#include "Packets/TestPackets.test.hh"

using namespace velk;
using velk::test::PacketTest;
using velk::test::journal;

namespace {

// A small header of the tests' own, declared with nothing but the field
// list: version, then urgent and priority sharing byte 1 with the top of
// the 12-bit length, then a 32-bit id.
struct Parse_TestHeader : public PacketParserBase
{
    Parse_TestHeader(data_iterator i, state_type s) : PacketParserBase(i, s) {}

    // Bits count from the most significant one. In the bytes D0 0F, urgent is the top bit (1),
    // priority the next three (101 = 5) and length the remaining twelve (0x00F = 15). Both
    // overlays must stand before length, because length is the entry that moves the running offset
    // from 1 to 3.
    VELK_PARSER_FIELDS(PacketParserBase,
        (Field,   version,  Parse_UInt8           )
        (Overlay, urgent,   Parse_Flag<0>         )
        (Overlay, priority, Parse_UIntField<1, 4> )
        (Field,   length,   Parse_UIntField<4, 16>)
        (Field,   id,       Parse_UInt32          ) )

    void init() const { defaultInit(); }
};

// Extends it: the list continues at the base's fixed_bytes. The checksum
// is found from the data's end, by hand, outside the list.
struct Parse_TestHeaderExt : public Parse_TestHeader
{
    Parse_TestHeaderExt(data_iterator i, state_type s) : Parse_TestHeader(i, s) {}

    // This expansion declares offset_0_, fixed_bytes and defaultInit() anew and hides the base's,
    // so an unqualified use in this struct means the extension's own list.
    VELK_PARSER_FIELDS(Parse_TestHeader,
        (Field,   sequence, Parse_UInt16         )
        (Overlay, more,     Parse_Flag<0>        )
        (Field,   fragment, Parse_UIntField<1, 8>) )

    Parse_UInt16 checksum() const
    {
        if (data().size() < Parse_UInt16::fixed_bytes)
            throw TruncatedPacketException();
        // parse() counts from the parser's position while size() covers the whole data, so the
        // result is the last two bytes when the parser stands at the start of the data: 15 - 2 =
        // 13 for `wire`.
        return parse<Parse_UInt16>(data().size() - Parse_UInt16::fixed_bytes);
    }

    void init() const
    {
        // The unqualified defaultInit() below covers sequence, more and fragment, so the first
        // seven bytes are checked through the base. The checksum is outside both lists and is not
        // checked here.
        Parse_TestHeader::init();
        defaultInit();
    }
};

static_assert(Parse_TestHeader::offset_0_ == 0 && Parse_TestHeader::offset_1_ == 1
                  && Parse_TestHeader::offset_2_ == 1 && Parse_TestHeader::offset_3_ == 1
                  && Parse_TestHeader::offset_4_ == 3 && Parse_TestHeader::offset_5_ == 7,
              "running offsets");
static_assert(Parse_TestHeader::version_offset == 1 && Parse_TestHeader::urgent_offset == 1
                  && Parse_TestHeader::priority_offset == 1 && Parse_TestHeader::length_offset == 3
                  && Parse_TestHeader::id_offset == 7 && Parse_TestHeader::fixed_bytes == 7,
              "field offsets mark where an entry ends, or an overlay starts");
static_assert(Parse_TestHeaderExt::offset_0_ == 7 && Parse_TestHeaderExt::sequence_offset == 9
                  && Parse_TestHeaderExt::more_offset == 9
                  && Parse_TestHeaderExt::fragment_offset == 10
                  && Parse_TestHeaderExt::offset_3_ == 10 && Parse_TestHeaderExt::fixed_bytes == 10,
              "an extension continues at its base's fixed_bytes");
static_assert(std::is_same<Parse_TestHeader::length_t, Parse_UIntField<4, 16> >::value,
              "field types are named");

// The list keeps the access in force where it stands, and after it.
class Parse_Guarded : public PacketParserBase
{
public:
    Parse_Guarded(data_iterator i, state_type s) : PacketParserBase(i, s) {}

private:
    // The macro writes no access specifier of its own, which is why secret() behind it is still
    // private.
    VELK_PARSER_FIELDS(PacketParserBase,
        (Field, hidden, Parse_UInt8) )

    Parse_UInt8 secret() const { return hidden(); }
};

// Access is checked during template substitution, so a private hidden() drops the specialization
// below and leaves this false_type, just as a missing member does, instead of stopping the build.
template <class P, class = void> struct exposes_hidden : std::false_type {};
template <class P>
struct exposes_hidden<P, std::void_t<decltype(std::declval<P>().hidden())>> : std::true_type {};
template <class P, class = void> struct exposes_secret : std::false_type {};
template <class P>
struct exposes_secret<P, std::void_t<decltype(std::declval<P>().secret())>> : std::true_type {};

static_assert(!exposes_hidden<Parse_Guarded>::value && !exposes_secret<Parse_Guarded>::value,
              "a list under private: leaves its fields and the members after it private");
// Parse_TestHeaderExt has neither hidden() nor secret(), so the first two terms are false for lack
// of the member. The access is proved by the last term, which calls fragment() from outside the
// class.
static_assert(exposes_hidden<Parse_TestHeaderExt>::value == false
                  && exposes_secret<Parse_TestHeaderExt>::value == false
                  && std::is_same<decltype(std::declval<Parse_TestHeaderExt>().fragment()),
                                  Parse_UIntField<1, 8> >::value,
              "fields declared in a struct are public");

// More entries than a header has: 100 one-byte fields.
#define VELK_TEST_FIELD(z, n, data) (Field, BOOST_PP_CAT(f, n), Parse_UInt8)
struct Parse_Long : public PacketParserBase
{
    Parse_Long(data_iterator i, state_type s) : PacketParserBase(i, s) {}

    // The repetition yields adjacent parenthesised entries f0 to f99 without commas, the form the
    // macro expects. Entry f<n> starts at byte n and ends at n + 1, hence f99_offset is 100.
    VELK_PARSER_FIELDS(PacketParserBase, BOOST_PP_REPEAT(100, VELK_TEST_FIELD, ~))
};
#undef VELK_TEST_FIELD

static_assert(Parse_Long::fixed_bytes == 100 && Parse_Long::f99_offset == 100
                  && Parse_Long::offset_64_ == 64,
              "no cap on the number of entries a header needs");

// Both bases declare nextPacketRange, init and initSize, so without the using declarations these
// names would be ambiguous. initHeadSize() stays at its default, so the type has no trailer and
// the two checksum bytes count as payload.
struct TestHeaderType
    : public PacketTypeBase,
      public PacketTypeMixin<TestHeaderType>
{
    typedef PacketTypeMixin<TestHeaderType> mixin;
    typedef Parse_TestHeaderExt parser;

    using mixin::nextPacketRange;
    using mixin::init;
    using mixin::initSize;

    static void dump(ConcretePacket<TestHeaderType> p, std::ostream & os)
    {
        // The switch back to std::dec keeps the later fields decimal: sequence 0x0102 prints as
        // 258.
        os << "version " << p->version() << " urgent " << p->urgent() << " priority "
           << p->priority() << " length " << p->length() << " id " << std::hex << p->id()
           << std::dec << " sequence " << p->sequence() << " more " << p->more()
           << " fragment " << p->fragment() << "\n";
    }
};
typedef ConcretePacket<TestHeaderType> TestHeader;

// 7 + 3 header bytes, 3 payload bytes, a 2-byte checksum.
std::vector<std::uint8_t> const wire = {
    0x02, 0xD0, 0x0F, 0xCA, 0xFE, 0xBA, 0xBE, 0x01, 0x02, 0x85, 0xAA, 0xBB, 0xCC, 0x12, 0x34};

class FieldListTest : public PacketTest
{
protected:
    void TearDown() override
    {
        PacketTest::TearDown();
        // Packets created in a test body are locals and already destroyed here, so a count other
        // than zero means that something still holds an interpreter of this type.
        EXPECT_EQ(0u, PacketInterpreter<TestHeaderType>::allocCounter());
    }
};

} // namespace

TEST_F(FieldListTest, AccessorsReadTheirFieldsInPlace)
{
    TestHeader h = TestHeader::create(wire);
    EXPECT_EQ(2u, h->version());
    EXPECT_TRUE(h->urgent());
    EXPECT_EQ(5u, h->priority());
    EXPECT_EQ(15u, h->length());
    EXPECT_EQ(0xCAFEBABEu, h->id());
    EXPECT_EQ(0x0102u, h->sequence());
    // Byte 9 is 0x85 = 1000 0101: the top bit is more, the other seven give fragment 5.
    EXPECT_TRUE(h->more());
    EXPECT_EQ(5u, h->fragment());
    EXPECT_EQ(0x1234u, h->checksum());

    std::ostringstream os;
    h.dump(os);
    EXPECT_EQ("version 2 urgent 1 priority 5 length 15 id cafebabe sequence 258 more 1 "
              "fragment 5\n",
              os.str());
    // The payload follows the fixed header.
    EXPECT_EQ(5u, h.next().size());
    // 0xAA is byte 10 of `wire`, the first one behind the 7 + 3 header bytes.
    EXPECT_EQ(0xAA, h.next().data()[0]);
}

TEST_F(FieldListTest, OverlaysShareBytesAndWritesKeepTheirNeighbours)
{
    TestHeader h = TestHeader::create();
    EXPECT_EQ(10u, h.size());
    h->urgent() = true;
    h->length() = 0xABC;
    // Written after length on purpose: it must leave the low half of byte 1 alone. The byte is
    // then 1 (urgent), 010 (priority), 1010 (top of 0xABC), which is 0xAA. The three writes cover
    // all sixteen bits, so the expectations don't depend on what the bytes held before.
    h->priority() = 2;
    EXPECT_EQ(0xAA, h.data()[1]);
    EXPECT_EQ(0xBC, h.data()[2]);
    EXPECT_EQ(0xABCu, h->length());
    EXPECT_TRUE(h->urgent());
}

TEST_F(FieldListTest, InitChecksEveryFixedByteAndChangesNone)
{
    // Each length stops at a different point of the list: 0 fails at version, 1 at urgent, 2 at
    // length, 3 to 6 at id, 7 and 8 at sequence, 9 at more.
    for (std::size_t n = 0; n < Parse_TestHeaderExt::fixed_bytes; ++n) {
        TestHeader h = TestHeader::create(std::vector<std::uint8_t>(wire.begin(), wire.begin() + n));
        EXPECT_THROW(h->init(), TruncatedPacketException) << n;
        // The composite parser itself checks nothing.
        EXPECT_NO_THROW(h.operator->()) << n;
    }
    TestHeader h = TestHeader::create(
        std::vector<std::uint8_t>(wire.begin(), wire.begin() + Parse_TestHeaderExt::fixed_bytes));
    h->init();
    // The packet's ten bytes set the range, so the longer `wire` is compared over its header part.
    EXPECT_TRUE(std::equal(h.data().begin(), h.data().end(), wire.begin()));
    // Creating with a size below the fixed header is refused.
    EXPECT_THROW(TestHeader::create(9), TruncatedPacketException);
}

TEST_F(FieldListTest, AccessorThrowsOnlyForFieldsPastTheEnd)
{
    TestHeader h = TestHeader::create(std::vector<std::uint8_t>(wire.begin(), wire.begin() + 4));
    EXPECT_EQ(2u, h->version());
    EXPECT_EQ(15u, h->length());
    // id needs bytes 3 to 6 and the data ends after byte 3.
    EXPECT_THROW(h->id(), TruncatedPacketException);
    EXPECT_THROW(h->fragment(), TruncatedPacketException);
    EXPECT_EQ(0x0FCAu, h->checksum()); // the last two bytes, overlapping the header
    TestHeader one = TestHeader::create(std::vector<std::uint8_t>(1, 0x02));
    EXPECT_THROW(one->checksum(), TruncatedPacketException);
}

namespace {

/// Records its init() in the journal.
template <char Name, unsigned N>
struct Parse_Probe : public PacketParserBase
{
    // The field list reads this constant to advance its running offset past a probe.
    static constexpr size_type fixed_bytes = N;

    // Passing N makes the constructor check its bytes, as a field parser does.
    Parse_Probe(data_iterator i, state_type s) : PacketParserBase(i, s, N) {}

    void init() const { journal().push_back(std::string(1, Name)); }
};

struct Parse_Probed : public PacketParserBase
{
    Parse_Probed(data_iterator i, state_type s) : PacketParserBase(i, s) {}

    VELK_PARSER_FIELDS(PacketParserBase,
        (Field,   a, Parse_Probe<'a', 2>)
        (Overlay, b, Parse_Probe<'b', 1>)
        (Field,   c, Parse_Probe<'c', 1>) )
};

struct Parse_ProbedMore : public Parse_Probed
{
    Parse_ProbedMore(data_iterator i, state_type s) : Parse_Probed(i, s) {}

    VELK_PARSER_FIELDS(Parse_Probed,
        (Field, d, Parse_Probe<'d', 1>) )

    void init() const
    {
        // Parse_Probed declares no init() of its own, so its list is visited by naming its
        // defaultInit(), which the one declared here hides.
        Parse_Probed::defaultInit();
        defaultInit();
    }
};

struct Parse_Nothing : public PacketParserBase
{
    Parse_Nothing(data_iterator i, state_type s) : PacketParserBase(i, s) {}

    // With no entries, only the appended End entry is expanded, which still declares fixed_bytes,
    // here 0.
    VELK_PARSER_FIELDS(PacketParserBase, )
};

} // namespace

TEST_F(FieldListTest, DefaultInitVisitsOwnFieldsInListOrder)
{
    static_assert(Parse_Probed::b_offset == 2 && Parse_Probed::fixed_bytes == 3
                      && Parse_ProbedMore::offset_0_ == 3 && Parse_ProbedMore::fixed_bytes == 4,
                  "probe layout");
    static_assert(Parse_Nothing::fixed_bytes == 0, "an empty list");
    // Four bytes are exactly what the probes need: a at 0, b and c at 2, d at 3. Fewer would make
    // a probe's constructor throw.
    DataPacket p = DataPacket::create(4);
    Parse_ProbedMore parser(p.data().begin(), &p.data());
    parser.defaultInit();
    EXPECT_EQ(std::vector<std::string>({"d"}), journal());
    // The journal accumulates, so the d recorded above has to go before the full order is
    // compared.
    journal().clear();
    parser.init();
    // The overlay b is visited in its place between a and c, although it takes no room in the
    // layout.
    EXPECT_EQ(std::vector<std::string>({"a", "b", "c", "d"}), journal());
}

TEST_F(PacketTest, VoidParserNeedsNoBytes)
{
    DataPacket p = DataPacket::create();
    EXPECT_EQ(0u, p.size());
    EXPECT_NO_THROW(p->init());
    EXPECT_EQ(&p.data(), p->state());
    // Even with no bytes, the parser keeps a position, equal to the start of the data.
    EXPECT_EQ(p.data().begin(), p->i());
}
