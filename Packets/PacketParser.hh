// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_PACKETS_PACKETPARSER_HH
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
// A loop or a variable-size field is a `List` entry (Packets/ParseList.hh),
// which names the earlier entry that holds its size:
//
//     (Field, length, velk::Parse_UInt8)
//     (List,  body,   length, velk::Parse_List<velk::Parse_UInt8>)
//
// Behind a list the data says where an entry starts: the accessors find it,
// `bytes()` is the parser's real size, `fixed_bytes` its size with every list
// empty and `variable_size` is true. The offset constants behind a list are
// no numbers (using one as such fails to compile); each has a `minimum`.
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
// holds a comma goes in through a typedef. A list holds up to 255 entries. The
// members have the access in force where the list stands (public in the
// structs above), and the access after it is what it was before.

#include <boost/preprocessor/arithmetic/inc.hpp>
#include <boost/preprocessor/comparison/equal.hpp>
#include <boost/preprocessor/cat.hpp>
#include <boost/preprocessor/control/iif.hpp>
#include <boost/preprocessor/punctuation/is_begin_parens.hpp>
#include <boost/preprocessor/seq/for_each_i.hpp>
#include <boost/preprocessor/seq/variadic_seq_to_seq.hpp>
#include <boost/preprocessor/stringize.hpp>
#include <boost/preprocessor/tuple/elem.hpp>
#include <boost/preprocessor/tuple/rem.hpp>
#include <boost/preprocessor/tuple/size.hpp>

#include <type_traits>

#include "Packets/PacketData.hh"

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

    /// For a parser that changed its own data: its position, taken again.
    void reposition(data_iterator i);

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

template <class> struct always_false : std::false_type {};

/// Whether a parser's size is read from its data (a list, or a field list
/// with one): it says so with `variable_size` and tells it with `bytes()`.
template <class Parser, class = void>
struct is_variable_size : std::false_type {};

template <class Parser>
struct is_variable_size<Parser, std::enable_if_t<Parser::variable_size>> : std::true_type {};

/// The bytes a parser covers in its data.
template <class Parser>
size_type bytesOf(Parser const & p)
{
    if constexpr (is_variable_size<Parser>::value)
        return p.bytes();
    else
        return Parser::fixed_bytes;
}

/// An offset in a field list behind a variable-size field: known only when
/// the data is there, so it refuses to be a number.
template <size_type Minimum, class Entry>
struct variable_offset
{
    /// The offset with every variable-size field before it empty.
    static constexpr size_type minimum = Minimum;

    constexpr operator size_type() const
    {
        static_assert(always_false<Entry>::value,
                      "VELK_PARSER_FIELDS: this offset lies behind a variable-size field and "
                      "is known only at run time (the instantiation above names the entry); "
                      "use the accessors");
        return Minimum;
    }
};

template <bool Variable, size_type Minimum, class Entry>
constexpr auto offset_value()
{
    if constexpr (Variable)
        return variable_offset<Minimum, Entry>{};
    else
        return Minimum;
}

/// Where a field list starts: after the fields of the parser it extends.
template <class BaseParser>
struct field_list_start
{
    static_assert(!is_variable_size<BaseParser>::value,
                  "VELK_PARSER_FIELDS: a list cannot extend a parser of variable size; "
                  "put that parser into the list as a Field");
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

// The list is walked with Boost.Preprocessor: entry i (from 0) starts at
// offset_<i>_ and ends at offset_<i+1>_. An (End, ~, ~) entry appended to the
// list gives fixed_bytes. A kind is known when VELK_PF_KNOWN_<kind> expands to
// parentheses; any other word becomes one static_assert that names it.
//
// Beside the public constants each entry k keeps, under velk_ names: the
// offset with every variable-size field before it empty (velk_min_k_),
// whether such a field lies before it (velk_var_k_), and the offset as the
// data has it (velk_at_k_(), a constant until the first variable field).

#define VELK_PARSER_FIELDS(base, entries)                                            \
    static constexpr ::velk::PacketData::size_type offset_0_ =                       \
        ::velk::detail::packet::field_list_start<base>::value;                       \
    static constexpr ::velk::PacketData::size_type velk_min_0_ = offset_0_;           \
    static constexpr bool velk_var_0_ = false;                                       \
    ::velk::PacketData::size_type velk_at_0_() const { return offset_0_; }            \
    BOOST_PP_SEQ_FOR_EACH_I(VELK_PF_ENTRY_, DECLARE_,                                \
                            BOOST_PP_VARIADIC_SEQ_TO_SEQ(entries (End, ~, ~)))        \
    void defaultInit() const                                                         \
    {                                                                                \
        BOOST_PP_SEQ_FOR_EACH_I(VELK_PF_ENTRY_, INIT_,                               \
                                BOOST_PP_VARIADIC_SEQ_TO_SEQ(entries (End, ~, ~)))    \
    }

#define VELK_PF_KNOWN_Field ()
#define VELK_PF_KNOWN_Overlay ()
#define VELK_PF_KNOWN_List ()
#define VELK_PF_KNOWN_End ()

#define VELK_PF_OFFSET_(k) BOOST_PP_CAT(offset_, BOOST_PP_CAT(k, _))
#define VELK_PF_MIN_(k) BOOST_PP_CAT(velk_min_, BOOST_PP_CAT(k, _))
#define VELK_PF_VAR_(k) BOOST_PP_CAT(velk_var_, BOOST_PP_CAT(k, _))
#define VELK_PF_AT_(k) BOOST_PP_CAT(velk_at_, BOOST_PP_CAT(k, _))

// `step` is DECLARE_ (the members) or INIT_ (the body of defaultInit()).
#define VELK_PF_ENTRY_(r, step, i, entry)                                            \
    VELK_PF_SPLIT_(step, i, BOOST_PP_INC(i), BOOST_PP_REM entry)
#define VELK_PF_SPLIT_(step, i, k, ...) VELK_PF_DISPATCH_(step, i, k, __VA_ARGS__)
#define VELK_PF_DISPATCH_(step, i, k, kind, ...)                                     \
    BOOST_PP_IIF(BOOST_PP_IS_BEGIN_PARENS(BOOST_PP_CAT(VELK_PF_KNOWN_, kind)),         \
                 BOOST_PP_CAT(VELK_PF_, BOOST_PP_CAT(kind, step)),                     \
                 BOOST_PP_CAT(VELK_PF_Unknown, step))(i, k, kind, __VA_ARGS__)

// Offset k: where entry i (named `name`, `bytes` long with every variable
// field empty) leaves the running offset. `actual` is its size in the data,
// asked for only after a variable field.
#define VELK_PF_ADVANCE_(i, k, name, bytes, variable, actual)                        \
    static constexpr ::velk::PacketData::size_type VELK_PF_MIN_(k) = VELK_PF_MIN_(i) + (bytes); \
    static constexpr bool VELK_PF_VAR_(k) = VELK_PF_VAR_(i) || (variable);            \
    ::velk::PacketData::size_type VELK_PF_AT_(k)() const                             \
    {                                                                                \
        if constexpr (!VELK_PF_VAR_(k))                                              \
            return VELK_PF_MIN_(k);                                                  \
        else                                                                         \
            return VELK_PF_AT_(i)() + (actual);                                      \
    }                                                                                \
    struct name##_offset_follows_a_variable_size_field;                              \
    static constexpr auto VELK_PF_OFFSET_(k) = ::velk::detail::packet::offset_value<  \
        VELK_PF_VAR_(k), VELK_PF_MIN_(k), name##_offset_follows_a_variable_size_field>();

#define VELK_PF_MEMBERS_(i, k, name)                                                 \
    static constexpr auto name##_offset = VELK_PF_OFFSET_(k);

#define VELK_PF_FieldDECLARE_(i, k, kind, name, ...)                                 \
    typedef __VA_ARGS__ name##_t;                                                    \
    name##_t name() const { return this->template parse<name##_t>(VELK_PF_AT_(i)()); } \
    VELK_PF_ADVANCE_(i, k, name, name##_t::fixed_bytes,                              \
                     ::velk::detail::packet::is_variable_size<name##_t>::value,        \
                     ::velk::detail::packet::bytesOf(name()))                        \
    VELK_PF_MEMBERS_(i, k, name)
#define VELK_PF_FieldINIT_(i, k, kind, name, ...) name().init();

#define VELK_PF_OverlayDECLARE_(i, k, kind, name, ...)                               \
    typedef __VA_ARGS__ name##_t;                                                    \
    static_assert(!::velk::detail::packet::is_variable_size<name##_t>::value,          \
                  "VELK_PARSER_FIELDS: entry '" BOOST_PP_STRINGIZE(name)              \
                  "' is an Overlay of variable size; an Overlay has a fixed size");    \
    name##_t name() const { return this->template parse<name##_t>(VELK_PF_AT_(i)()); } \
    VELK_PF_ADVANCE_(i, k, name, 0, false, 0)                                        \
    static constexpr auto name##_offset = VELK_PF_OFFSET_(i);
#define VELK_PF_OverlayINIT_(i, k, kind, name, ...) name().init();

// (List, name, size_field, velk::Parse_List<Element, Sizer>): the list takes
// its extent from the earlier entry `size_field`, and keeps it right; with
// (size_field, outer) in its place it keeps the byte count `outer` in step.
#define VELK_PF_ListDECLARE_(at, k, kind, name, sizes, ...)                          \
    VELK_PF_LIST_(at, k, name, BOOST_PP_IIF(BOOST_PP_IS_BEGIN_PARENS(sizes), sizes, (sizes)), \
                  __VA_ARGS__)
#define VELK_PF_LIST_(at, k, name, sizes, ...)                                       \
    VELK_PF_APPLY_(BOOST_PP_IIF(BOOST_PP_EQUAL(BOOST_PP_TUPLE_SIZE(sizes), 2),        \
                                VELK_PF_LIST_TWO_, VELK_PF_LIST_ONE_),                 \
                   (at, k, name, BOOST_PP_REM sizes, __VA_ARGS__))                   \
    VELK_PF_ADVANCE_(at, k, name, 0, true, name().bytes())                           \
    VELK_PF_MEMBERS_(at, k, name)
#define VELK_PF_APPLY_(m, args) m args
#define VELK_PF_LIST_CHECKS_(name, size_field, ...)                                  \
    static_assert(::velk::detail::packet::is_list_declaration<__VA_ARGS__>::value,     \
                  "VELK_PARSER_FIELDS: entry '" BOOST_PP_STRINGIZE(name)              \
                  "' of kind List needs the type velk::Parse_List<Element, Sizer>");   \
    static_assert(::velk::detail::packet::is_size_field<size_field##_t>::value,        \
                  "VELK_PARSER_FIELDS: entry '" BOOST_PP_STRINGIZE(name)              \
                  "' takes its size from '" BOOST_PP_STRINGIZE(size_field)             \
                  "', which is no integer field");
#define VELK_PF_LIST_ONE_(at, k, name, size_field, ...)                              \
    VELK_PF_LIST_CHECKS_(name, size_field, __VA_ARGS__)                              \
    typedef typename ::velk::detail::packet::bind_size_field<__VA_ARGS__,             \
                                                             size_field##_t>::type name##_t; \
    name##_t name() const                                                            \
    {                                                                                \
        return name##_t(this->template parse<::velk::VoidPacketParser>(VELK_PF_AT_(at)()).i(), \
                        this->state(), size_field());                                \
    }
#define VELK_PF_LIST_TWO_(at, k, name, size_field, outer, ...)                       \
    VELK_PF_LIST_CHECKS_(name, size_field, __VA_ARGS__)                              \
    static_assert(::velk::detail::packet::is_size_field<outer##_t>::value,             \
                  "VELK_PARSER_FIELDS: entry '" BOOST_PP_STRINGIZE(name)              \
                  "' keeps '" BOOST_PP_STRINGIZE(outer)                                \
                  "' in step, which is no integer field");                           \
    typedef typename ::velk::detail::packet::bind_size_field<                         \
        __VA_ARGS__, size_field##_t, outer##_t>::type name##_t;                       \
    name##_t name() const                                                            \
    {                                                                                \
        return name##_t(this->template parse<::velk::VoidPacketParser>(VELK_PF_AT_(at)()).i(), \
                        this->state(), size_field(), outer());                       \
    }
#define VELK_PF_ListINIT_(i, k, kind, name, ...) name().init();

#define VELK_PF_EndDECLARE_(i, k, ...)                                               \
    static constexpr ::velk::PacketData::size_type fixed_bytes = VELK_PF_MIN_(i);     \
    static constexpr bool variable_size = VELK_PF_VAR_(i);                            \
    ::velk::PacketData::size_type bytes() const { return VELK_PF_AT_(i)(); }
#define VELK_PF_EndINIT_(i, k, ...)

// The entry counts as an empty overlay, so that the entries after it still
// compile and the one error is this one.
#define VELK_PF_UnknownDECLARE_(i, k, kind, name, ...)                               \
    static_assert(false, "VELK_PARSER_FIELDS: entry '" BOOST_PP_STRINGIZE(name)       \
                         "' has the kind '" BOOST_PP_STRINGIZE(kind)                  \
                         "'; the kinds are Field, Overlay and List");                 \
    VELK_PF_ADVANCE_(i, k, name, 0, false, 0)
#define VELK_PF_UnknownINIT_(i, k, kind, name, ...)

#include "Packets/PacketParser.cci"
#include "Packets/PacketParser.cti"

#endif
