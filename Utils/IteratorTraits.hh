// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_UTILS_ITERATORTRAITS_HH
#define VELK_UTILS_ITERATORTRAITS_HH

#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace velk {

namespace detail {

template <class Iterator, class Value>
struct is_vector_iterator
    : std::integral_constant<bool,
          std::is_same<Iterator, typename std::vector<Value>::iterator>::value
          || std::is_same<Iterator, typename std::vector<Value>::const_iterator>::value>
{};

// std::vector<bool> packs bits: its iterators address no elements.
template <class Iterator>
struct is_vector_iterator<Iterator, bool> : std::false_type
{};

} // namespace detail

/// True for iterators that address contiguous storage: pointers and the
/// iterators of std::string and std::vector (std::array iterates by pointer).
/// Every other iterator counts as not contiguous, which is always safe.
template <class Iterator>
struct contiguous_storage_iterator
    : std::integral_constant<bool,
          std::is_pointer<Iterator>::value
          || std::is_same<Iterator, std::string::iterator>::value
          || std::is_same<Iterator, std::string::const_iterator>::value
          || detail::is_vector_iterator<
                 Iterator, typename std::iterator_traits<Iterator>::value_type>::value>
{};

/// The address of the element `i` designates, for an iterator over
/// contiguous storage; const for a const iterator. `i` must be
/// dereferenceable: the address of an end is that of the begin plus the
/// length.
template <class Iterator>
inline std::remove_reference_t<typename std::iterator_traits<Iterator>::reference> *
storage_iterator(Iterator i)
{
    static_assert(contiguous_storage_iterator<Iterator>::value,
                  "storage_iterator needs an iterator over contiguous storage");
    return std::addressof(*i);
}

} // namespace velk

#endif
