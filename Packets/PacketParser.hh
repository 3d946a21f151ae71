#ifndef VELK_PACKETS_CORE_DECLS
#include "Packets/impl/PacketCore.hh"
#elif !defined(VELK_PACKETS_PACKETPARSER_HH)
#define VELK_PACKETS_PACKETPARSER_HH

// Parsers read and write header fields in place, in the bytes of one
// interpreter. A parser is two words (position and data) and is rebuilt for
// every use; any change of a packet's bytes invalidates every parser taken
// from it before.
//
// There are two kinds:
//  - field parsers (Packets/ParseInt.hh) read one integer or bit field and
//    check on construction that all their bytes are inside the data;
//  - composite parsers describe a whole header through a field list (below).
//    They check nothing on construction; each accessor builds a checked field
//    parser at the field's offset, so it is the accessor that throws
//    TruncatedPacketException.
//
// Declaring a composite parser: the field list
// ---------------------------------------------
//
//     struct Parse_Foo : public velk::PacketParserBase
//     {
//         Parse_Foo(data_iterator i, state_type s) : PacketParserBase(i, s) {}
//
//         VELK_PARSER_FIELDS(velk::PacketParserBase,
//             (Field,   version, velk::Parse_UInt8            )
//             (Overlay, urgent,  velk::Parse_Flag<0>          )
//             (Field,   length,  velk::Parse_UIntField<1,16>  )
//             (Field,   id,      velk::Parse_UInt32           ) )
//
//         void init() const { defaultInit(); }
//     };
//
// The first argument is the parser this one derives from; the second the
// ordered entries, each in parentheses: the kind, the accessor's name, the
// field parser type (commas inside the type are fine). A running byte offset
// starts at 0 for PacketParserBase, or at the base parser's `fixed_bytes`
// for a parser that extends another. An entry's field starts at the running
// offset; a `Field` entry then advances it by the field parser's
// `fixed_bytes`, an `Overlay` entry leaves it where it is (a field that
// shares its bytes with the entry after it, such as flags in front of the
// rest of their byte). The example reads: version at 0, urgent (bit 0 of
// byte 1) and length (bits 1..15 of bytes 1-2) at 1, id at 3; fixed_bytes 7.
//
// The list gives the class, as public members:
//  - `offset_0_`, the start offset, and `offset_<k>_` the running offset
//    after the k-th entry (k from 1);
//  - `<name>_offset`: the running offset after that entry (the end of a
//    `Field`, the start of an `Overlay`);
//  - `fixed_bytes`: the running offset after the last entry;
//  - `<name>_t`: the field parser type, and `<name>() const` returning it,
//    built at the field's start;
//  - `defaultInit() const`: init() on the fields of this list in order,
//    which checks that the fixed header is present and changes no byte.
//
// A parser that extends another names that one as the first argument and
// continues where it ends:
//
//     struct Parse_FooExt : public Parse_Foo
//     {
//         Parse_FooExt(data_iterator i, state_type s) : Parse_Foo(i, s) {}
//
//         VELK_PARSER_FIELDS(Parse_Foo,
//             (Field, sequence, velk::Parse_UInt16) )     // at 7, fixed_bytes 9
//
//         void init() const { Parse_Foo::init(); defaultInit(); }
//     };
//
// Fields outside the list (a trailer found from the data's end, accessors
// that lay other fields over bytes the list already covers) are written by
// hand with `parse<FieldParser>(offset)`, the offset counted from the
// parser's position. A field counted back from the end must refuse data
// shorter than itself before subtracting:
//
//     velk::Parse_UInt32 crc() const
//     {
//         if (data().size() < velk::Parse_UInt32::fixed_bytes)
//             throw velk::TruncatedPacketException();
//         return parse<velk::Parse_UInt32>(data().size() - velk::Parse_UInt32::fixed_bytes);
//     }
//
// The field parsers come from Packets/ParseInt.hh. A base parser whose name
// holds a comma goes in through a typedef. At most 64 entries per list; the
// macro leaves the class in public access.

namespace velk {

/// Base of every parser: a position in one interpreter's bytes and the data
/// that position belongs to.
class PacketParserBase
{
public:
    typedef PacketData::iterator data_iterator;
    typedef PacketData::size_type size_type;
    typedef PacketData * state_type;

    data_iterator i() const;
    /// For building further parsers over the same data.
    state_type state() const;
    PacketData & data() const;

    void init() const;

protected:
    PacketParserBase(data_iterator i, state_type s);
    /// Throws TruncatedPacketException unless `size` bytes are there.
    PacketParserBase(data_iterator i, state_type s, size_type size);

    /// At least `size` bytes lie between the position and the data's end.
    bool check(size_type size) const;
    void validate(size_type size) const;

    void defaultInit() const;

    /// A `Parser` at `n` bytes after this parser's position, same data.
    template <class Parser> Parser parse(size_type n) const;

private:
    data_iterator end() const;

    data_iterator i_;
    PacketData * data_;
};

/// The parser of a layer without a header of its own.
class VoidPacketParser : public PacketParserBase
{
public:
    VoidPacketParser(data_iterator i, state_type s);

    void init() const;
};

namespace detail {
namespace packet {

/// Where a field list starts: after the fields of the parser it extends.
template <class BaseParser>
struct field_list_start
{
    static constexpr size_type value = BaseParser::fixed_bytes;
};

template <>
struct field_list_start<PacketParserBase>
{
    static constexpr size_type value = 0;
};

} // namespace packet
} // namespace detail

} // namespace velk

// The list is walked by numbered macros: VELK_PF_<k> handles entry k and ends
// in VELK_PF_<k+1>, which takes the next parenthesised entry; an (End, ~, ~)
// entry appended by VELK_PARSER_FIELDS stops the walk with the summary.

#define VELK_PARSER_FIELDS(base, entries)                                           \
    public:                                                                         \
    static constexpr ::velk::PacketData::size_type offset_0_ =                      \
        ::velk::detail::packet::field_list_start<base>::value;                      \
    void defaultInit_0_() const {}                                                  \
    VELK_PF_1 entries (End, ~, ~)

#define VELK_PF_ENTRY_(prev, k, next, kind, ...) VELK_PF_##kind(prev, k, next, __VA_ARGS__)

#define VELK_PF_FIELD_COMMON_(prev, k, name, ...)                                   \
    typedef __VA_ARGS__ name##_t;                                                   \
    static constexpr ::velk::PacketData::size_type name##_offset = offset_##k##_;   \
    name##_t name() const { return this->template parse<name##_t>(offset_##prev##_); } \
    void defaultInit_##k##_() const { defaultInit_##prev##_(); name().init(); }

#define VELK_PF_Field(prev, k, next, name, ...)                                     \
    static constexpr ::velk::PacketData::size_type offset_##k##_ =                  \
        offset_##prev##_ + __VA_ARGS__::fixed_bytes;                                \
    VELK_PF_FIELD_COMMON_(prev, k, name, __VA_ARGS__)                               \
    VELK_PF_##next

#define VELK_PF_Overlay(prev, k, next, name, ...)                                   \
    static constexpr ::velk::PacketData::size_type offset_##k##_ = offset_##prev##_; \
    VELK_PF_FIELD_COMMON_(prev, k, name, __VA_ARGS__)                               \
    VELK_PF_##next

#define VELK_PF_End(prev, k, next, ...)                                             \
    static constexpr ::velk::PacketData::size_type fixed_bytes = offset_##prev##_;  \
    void defaultInit() const { defaultInit_##prev##_(); }

#define VELK_PF_1(...) VELK_PF_ENTRY_(0, 1, 2, __VA_ARGS__)
#define VELK_PF_2(...) VELK_PF_ENTRY_(1, 2, 3, __VA_ARGS__)
#define VELK_PF_3(...) VELK_PF_ENTRY_(2, 3, 4, __VA_ARGS__)
#define VELK_PF_4(...) VELK_PF_ENTRY_(3, 4, 5, __VA_ARGS__)
#define VELK_PF_5(...) VELK_PF_ENTRY_(4, 5, 6, __VA_ARGS__)
#define VELK_PF_6(...) VELK_PF_ENTRY_(5, 6, 7, __VA_ARGS__)
#define VELK_PF_7(...) VELK_PF_ENTRY_(6, 7, 8, __VA_ARGS__)
#define VELK_PF_8(...) VELK_PF_ENTRY_(7, 8, 9, __VA_ARGS__)
#define VELK_PF_9(...) VELK_PF_ENTRY_(8, 9, 10, __VA_ARGS__)
#define VELK_PF_10(...) VELK_PF_ENTRY_(9, 10, 11, __VA_ARGS__)
#define VELK_PF_11(...) VELK_PF_ENTRY_(10, 11, 12, __VA_ARGS__)
#define VELK_PF_12(...) VELK_PF_ENTRY_(11, 12, 13, __VA_ARGS__)
#define VELK_PF_13(...) VELK_PF_ENTRY_(12, 13, 14, __VA_ARGS__)
#define VELK_PF_14(...) VELK_PF_ENTRY_(13, 14, 15, __VA_ARGS__)
#define VELK_PF_15(...) VELK_PF_ENTRY_(14, 15, 16, __VA_ARGS__)
#define VELK_PF_16(...) VELK_PF_ENTRY_(15, 16, 17, __VA_ARGS__)
#define VELK_PF_17(...) VELK_PF_ENTRY_(16, 17, 18, __VA_ARGS__)
#define VELK_PF_18(...) VELK_PF_ENTRY_(17, 18, 19, __VA_ARGS__)
#define VELK_PF_19(...) VELK_PF_ENTRY_(18, 19, 20, __VA_ARGS__)
#define VELK_PF_20(...) VELK_PF_ENTRY_(19, 20, 21, __VA_ARGS__)
#define VELK_PF_21(...) VELK_PF_ENTRY_(20, 21, 22, __VA_ARGS__)
#define VELK_PF_22(...) VELK_PF_ENTRY_(21, 22, 23, __VA_ARGS__)
#define VELK_PF_23(...) VELK_PF_ENTRY_(22, 23, 24, __VA_ARGS__)
#define VELK_PF_24(...) VELK_PF_ENTRY_(23, 24, 25, __VA_ARGS__)
#define VELK_PF_25(...) VELK_PF_ENTRY_(24, 25, 26, __VA_ARGS__)
#define VELK_PF_26(...) VELK_PF_ENTRY_(25, 26, 27, __VA_ARGS__)
#define VELK_PF_27(...) VELK_PF_ENTRY_(26, 27, 28, __VA_ARGS__)
#define VELK_PF_28(...) VELK_PF_ENTRY_(27, 28, 29, __VA_ARGS__)
#define VELK_PF_29(...) VELK_PF_ENTRY_(28, 29, 30, __VA_ARGS__)
#define VELK_PF_30(...) VELK_PF_ENTRY_(29, 30, 31, __VA_ARGS__)
#define VELK_PF_31(...) VELK_PF_ENTRY_(30, 31, 32, __VA_ARGS__)
#define VELK_PF_32(...) VELK_PF_ENTRY_(31, 32, 33, __VA_ARGS__)
#define VELK_PF_33(...) VELK_PF_ENTRY_(32, 33, 34, __VA_ARGS__)
#define VELK_PF_34(...) VELK_PF_ENTRY_(33, 34, 35, __VA_ARGS__)
#define VELK_PF_35(...) VELK_PF_ENTRY_(34, 35, 36, __VA_ARGS__)
#define VELK_PF_36(...) VELK_PF_ENTRY_(35, 36, 37, __VA_ARGS__)
#define VELK_PF_37(...) VELK_PF_ENTRY_(36, 37, 38, __VA_ARGS__)
#define VELK_PF_38(...) VELK_PF_ENTRY_(37, 38, 39, __VA_ARGS__)
#define VELK_PF_39(...) VELK_PF_ENTRY_(38, 39, 40, __VA_ARGS__)
#define VELK_PF_40(...) VELK_PF_ENTRY_(39, 40, 41, __VA_ARGS__)
#define VELK_PF_41(...) VELK_PF_ENTRY_(40, 41, 42, __VA_ARGS__)
#define VELK_PF_42(...) VELK_PF_ENTRY_(41, 42, 43, __VA_ARGS__)
#define VELK_PF_43(...) VELK_PF_ENTRY_(42, 43, 44, __VA_ARGS__)
#define VELK_PF_44(...) VELK_PF_ENTRY_(43, 44, 45, __VA_ARGS__)
#define VELK_PF_45(...) VELK_PF_ENTRY_(44, 45, 46, __VA_ARGS__)
#define VELK_PF_46(...) VELK_PF_ENTRY_(45, 46, 47, __VA_ARGS__)
#define VELK_PF_47(...) VELK_PF_ENTRY_(46, 47, 48, __VA_ARGS__)
#define VELK_PF_48(...) VELK_PF_ENTRY_(47, 48, 49, __VA_ARGS__)
#define VELK_PF_49(...) VELK_PF_ENTRY_(48, 49, 50, __VA_ARGS__)
#define VELK_PF_50(...) VELK_PF_ENTRY_(49, 50, 51, __VA_ARGS__)
#define VELK_PF_51(...) VELK_PF_ENTRY_(50, 51, 52, __VA_ARGS__)
#define VELK_PF_52(...) VELK_PF_ENTRY_(51, 52, 53, __VA_ARGS__)
#define VELK_PF_53(...) VELK_PF_ENTRY_(52, 53, 54, __VA_ARGS__)
#define VELK_PF_54(...) VELK_PF_ENTRY_(53, 54, 55, __VA_ARGS__)
#define VELK_PF_55(...) VELK_PF_ENTRY_(54, 55, 56, __VA_ARGS__)
#define VELK_PF_56(...) VELK_PF_ENTRY_(55, 56, 57, __VA_ARGS__)
#define VELK_PF_57(...) VELK_PF_ENTRY_(56, 57, 58, __VA_ARGS__)
#define VELK_PF_58(...) VELK_PF_ENTRY_(57, 58, 59, __VA_ARGS__)
#define VELK_PF_59(...) VELK_PF_ENTRY_(58, 59, 60, __VA_ARGS__)
#define VELK_PF_60(...) VELK_PF_ENTRY_(59, 60, 61, __VA_ARGS__)
#define VELK_PF_61(...) VELK_PF_ENTRY_(60, 61, 62, __VA_ARGS__)
#define VELK_PF_62(...) VELK_PF_ENTRY_(61, 62, 63, __VA_ARGS__)
#define VELK_PF_63(...) VELK_PF_ENTRY_(62, 63, 64, __VA_ARGS__)
#define VELK_PF_64(...) VELK_PF_ENTRY_(63, 64, 65, __VA_ARGS__)
#define VELK_PF_65(...) VELK_PF_ENTRY_(64, 65, 66, __VA_ARGS__)

#endif
