// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_PACKETS_PACKETDATA_HH
#define VELK_PACKETS_PACKETDATA_HH

#include <exception>
#include <boost/noncopyable.hpp>
#include "Packets/PacketImpl.hh"

namespace velk {

namespace detail {
namespace packet {

/// Throws std::out_of_range for a position outside a window.
[[noreturn]] void throwOutsideWindow();

} // namespace packet
} // namespace detail

/// The bytes one interpreter covers: a window [begin_, end_) onto the byte
/// vector of the packet's shared storage. The window keeps indices, not
/// iterators, so the vector may reallocate under it; every change goes to the
/// storage, which moves the windows of the whole chain.
///
/// Every iterator and parser taken from any window of a packet is invalid
/// after an insert, erase, resize or clear on any window of that packet.
class PacketData : boost::noncopyable
{
public:
    typedef detail::packet::iterator iterator;
    /// Makes a window a Boost range (boost::begin(), create(range)).
    typedef iterator const_iterator;
    typedef detail::packet::size_type size_type;
    typedef detail::packet::difference_type difference_type;
    typedef detail::packet::byte byte;

    ~PacketData() {}

    iterator begin() const;
    iterator end() const;
    /// Also answers on a detached window: its last size.
    size_type size() const;
    bool empty() const;

    byte operator[](size_type n) const;
    byte & operator[](size_type n);

    // Positions lie inside this window, else std::out_of_range is thrown
    // before anything changes; a change must not touch the bytes of an
    // interpreter that follows this one in the chain.
    void insert(iterator pos, byte v);
    void insert(iterator pos, size_type n, byte v);
    void erase(iterator pos);
    void erase(iterator first, iterator last);
    /// Drops every interpreter after this one and removes this window's bytes.
    void clear();
    /// Cuts or grows the window at its end; later interpreters stay put.
    void resize(size_type n, byte v = 0);

protected:
    PacketData(size_type b, size_type e);

    detail::PacketImpl & impl() const;
    /// Attached to a storage, that is still in a chain.
    bool valid() const;

    detail::PacketImpl * impl_;

private:
    /// begin() <= first <= last <= end(), or std::out_of_range.
    void checkInside(iterator first, iterator last) const;

    size_type begin_;
    size_type end_;

    friend class detail::PacketImpl;
};

/// Data shorter than a packet type or a field needs.
class TruncatedPacketException : public std::exception
{
public:
    char const * what() const noexcept override;
};

} // namespace velk

#include "Packets/PacketData.cci"

#endif
