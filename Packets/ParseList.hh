// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_PACKETS_PARSELIST_HH
#define VELK_PACKETS_PARSELIST_HH

// A repeated field: a sequence of element parsers over a byte range whose
// extent another field of the header gives, either as a byte count or as
// the number of elements.
//
// Elements are parsers of a fixed size (`fixed_bytes`, e.g. a field list of
// integers) or of a size read from themselves (a parser with
// `variable_size` and `bytes()`, e.g. a field list that holds a list: a
// descriptor of tag, length and body). The list hands out elements by value,
// built afresh over the data; it never hands out part of an element: an
// element that does not fit the rest of the range, and a size field that
// points past the data, make the operation throw TruncatedPacketException.
//
// Changes (insert, erase, change) go through the data and keep the size
// field right. As every change of a packet's bytes, they invalidate every
// iterator and parser taken before, except the list they were made on.
//
// In a field list the size field is an earlier entry:
//
//     (Field, length, velk::Parse_UInt8)
//     (List,  body,   length, velk::Parse_List<velk::Parse_UInt8>)
//
// A count that covers the list and more (section_length over a PSI table's
// first loop) is kept in step with it as a second field:
//
//     (List, program_info, (program_info_length, section_length), ...)
//
// Outside a field list, the size field's parser (and that of the second)
// are the third (and fourth) argument, and the constructor takes them:
// Parse_List<Element, Sizer, SizeField>(i, s, field).

#include <functional>
#include <stdexcept>
#include <type_traits>
#include <boost/iterator/iterator_facade.hpp>

#include "Packets/PacketParser.hh"

namespace velk {

/// The size field counts bytes from its own end, and the list ends
/// `Trailer` bytes before that count does: 0 for a loop's own length, 4 for
/// a PSI loop that runs to the CRC under section_length.
template <unsigned Trailer = 0>
struct ByteCount
{
    static constexpr PacketData::size_type trailer = Trailer;
};

/// The size field is the number of elements.
struct ElementCount {};

template <class Element, class Sizer = ByteCount<>, class SizeField = void, class Outer = void>
class Parse_List;

namespace detail {
namespace packet {

struct no_outer {};

} // namespace packet
} // namespace detail

/// The form a field list's List entry names: the entry supplies the field.
template <class Element, class Sizer>
class Parse_List<Element, Sizer, void, void>
{
    static_assert(detail::packet::always_false<Element>::value,
                  "velk::Parse_List<Element, Sizer> goes into a field list's List entry, "
                  "which names its size field; elsewhere give the size field's parser as "
                  "the third argument");
};

template <class Element, class Sizer, class SizeField, class Outer>
class Parse_List : public PacketParserBase
{
    typedef std::conditional_t<std::is_void<Outer>::value, detail::packet::no_outer, Outer> outer_arg;

    static_assert(Element::fixed_bytes > 0, "a list's elements have at least one byte");

public:
    typedef Element value_type;
    typedef SizeField size_field_type;
    typedef Sizer sizer_type;

    /// A list may be empty; its extent is read from the size field.
    static constexpr size_type fixed_bytes = 0;
    static constexpr bool variable_size = true;

    class iterator;

    /// The list at `i`; `sizeField` (and `outer`, a byte count that covers
    /// the list too) lie in the same data.
    Parse_List(data_iterator i, state_type s, SizeField sizeField, outer_arg outer = outer_arg());

    /// The bytes the list covers.
    size_type bytes() const;
    /// The number of elements; walks the list unless its elements have a
    /// fixed size.
    size_type size() const;
    bool empty() const;

    iterator begin() const;
    iterator end() const;
    /// Throws std::out_of_range beyond the last element.
    Element operator[](size_type n) const;
    Element front() const;
    Element back() const;

    /// A new element before `pos`: its fixed_bytes zero bytes, then its
    /// init(). Throws std::length_error, changing nothing, when the size
    /// field cannot count it.
    iterator insert(iterator pos);
    Element push_back();
    void erase(iterator pos);
    void erase(iterator first, iterator last);
    void clear();

    /// Calls `f(element)` for the element at `pos`, which may resize it (a
    /// list inside it does), and corrects the size field by what the
    /// element grew or shrank. The element is a parser: stale after the
    /// first change of the bytes, unlike a list taken from it once. Throws std::length_error when the size field
    /// cannot hold the new size; the element's change then stays.
    template <class F> void change(iterator pos, F f);

    /// A list's bytes belong to its elements: nothing to check when new.
    void init() const {}

private:
    SizeField sizeField() const;
    /// The list's end as an offset into the data, checked against the data
    /// and, for elements of a fixed size, to hold whole elements.
    size_type endOffset() const;
    /// Counts `bytes` more bytes (and `elements` more elements) in the size
    /// fields, or throws std::length_error, changing nothing, if one cannot
    /// hold its new value.
    void count(PacketData::difference_type bytes, PacketData::difference_type elements) const;
    /// After `n` bytes went in (or out, n < 0) at offset `at`.
    void moved(size_type at, PacketData::difference_type n);

    size_type start_;   // offsets from data().begin()
    size_type sizeAt_;
    size_type outerAt_;
};

/// A forward iterator over the elements, dereferencing to an element
/// parser by value.
template <class Element, class Sizer, class SizeField, class Outer>
class Parse_List<Element, Sizer, SizeField, Outer>::iterator
    : public boost::iterator_facade<iterator, Element, boost::forward_traversal_tag, Element>
{
public:
    iterator() : data_(nullptr), at_(0), end_(0) {}

private:
    iterator(PacketData * data, size_type at, size_type end) : data_(data), at_(at), end_(end) {}

    Element dereference() const;
    void increment();
    bool equal(iterator const & other) const { return at_ == other.at_; }
    /// The size of the element at at_, which must lie whole before end_.
    size_type step() const;

    PacketData * data_;
    size_type at_;
    size_type end_;

    friend class boost::iterator_core_access;
    friend class Parse_List;
};

namespace detail {
namespace packet {

/// A number field can give a list its extent; flags and lists cannot.
template <class Field, class = void>
struct is_size_field : std::false_type {};

template <class Field>
struct is_size_field<Field, std::void_t<typename Field::value_type>>
    : std::integral_constant<bool, std::is_integral<typename Field::value_type>::value
                                       && !std::is_same<typename Field::value_type, bool>::value
                                       && !is_variable_size<Field>::value> {};

template <class T>
struct is_list_declaration : std::false_type {};

template <class Element, class Sizer>
struct is_list_declaration<Parse_List<Element, Sizer, void, void>> : std::true_type {};

/// Stands for an entry that its static_assert refused, so that no error
/// follows from it.
struct refused_list : PacketParserBase
{
    static constexpr size_type fixed_bytes = 0;
    static constexpr bool variable_size = true;
    template <class... Args> refused_list(data_iterator i, state_type s, Args const &...)
        : PacketParserBase(i, s) {}
    size_type bytes() const { return 0; }
};

template <class Declared, class SizeField, class Outer = void, class = void>
struct bind_size_field
{
    typedef refused_list type;
};

template <class Element, class Sizer, class SizeField, class Outer>
struct bind_size_field<Parse_List<Element, Sizer, void, void>, SizeField, Outer,
                       std::enable_if_t<is_size_field<SizeField>::value
                                        && (std::is_void<Outer>::value
                                            || is_size_field<Outer>::value)>>
{
    typedef Parse_List<Element, Sizer, SizeField, Outer> type;
};

/// Adds `n` to an integer field, unless the field cannot hold the result.
template <class Field>
bool addTo(Field f, PacketData::difference_type n)
{
    typename Field::value_type const old = f.value();
    PacketData::difference_type const v = PacketData::difference_type(old) + n;
    if (v < 0)
        return false;
    f.value(typename Field::value_type(v));
    if (PacketData::difference_type(f.value()) == v)
        return true;
    f.value(old);
    return false;
}

} // namespace packet
} // namespace detail

} // namespace velk

#include "Packets/ParseList.cti"

#endif
