// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_PACKETS_PACKETIMPL_HH
#define VELK_PACKETS_PACKETIMPL_HH

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>
#include <boost/intrusive/list.hpp>
#include <boost/noncopyable.hpp>
#include "Utils/pool_alloc_mixin.hh"

namespace velk {

class PacketData;
class PacketInterpreterBase;

namespace detail {
namespace packet {

typedef std::vector<std::uint8_t> raw_container;
typedef raw_container::iterator iterator;
typedef std::size_t size_type;
typedef std::ptrdiff_t difference_type;
typedef std::uint8_t byte;
/// Signed, so that a broken count shows as negative instead of wrapping.
typedef long refcount_t;

/// Names the list hook every interpreter carries for its storage's chain.
struct interpreter_list_tag;

/// Membership of an interpreter in its storage's chain. Safe mode: a new
/// hook is unlinked, unlinking marks it so again, and linking a linked
/// interpreter is an assertion failure.
typedef boost::intrusive::list_base_hook<
    boost::intrusive::tag<interpreter_list_tag>,
    boost::intrusive::link_mode<boost::intrusive::safe_link> > interpreter_list_hook;

} // namespace packet

/// The bytes of one packet, kept once, and the chain of interpreters laid
/// over them, outermost first. Each interpreter's window lies inside the
/// window of every interpreter before it.
///
/// The count is the sum of the own counts of the attached interpreters plus
/// the live guards: a handle to any layer keeps the whole packet alive. When
/// it reaches zero the storage frees itself and every interpreter with no
/// holder; interpreters still held live on detached.
class PacketImpl
    : boost::noncopyable,
      public pool_alloc_mixin<PacketImpl>
{
public:
    typedef packet::byte byte;
    typedef packet::iterator iterator;
    typedef packet::size_type size_type;
    typedef packet::difference_type difference_type;
    typedef packet::refcount_t refcount_t;
    typedef packet::raw_container raw_container;
    typedef boost::intrusive::list<
        PacketInterpreterBase,
        boost::intrusive::base_hook<packet::interpreter_list_hook>,
        boost::intrusive::constant_time_size<false> > interpreter_list;

    /// Keeps a storage alive over a stretch in which no handle holds it yet
    /// (creation) or its interpreters are being detached (truncation); frees
    /// it at the end if nothing else holds it.
    struct Guard : boost::noncopyable
    {
        explicit Guard(PacketImpl * impl);
        ~Guard();

        PacketImpl * p;
    };

    // The constructors end in the one out of line: a constructor needs the
    // chain's destructor, which needs the interpreter's class.
    PacketImpl();
    PacketImpl(size_type size, byte initValue);
    explicit PacketImpl(raw_container && bytes);
    // Not for two integers: those mean a size and a value.
    template <class InputIterator,
              class = std::enable_if_t<!std::is_integral<InputIterator>::value> >
    PacketImpl(InputIterator first, InputIterator last);
    ~PacketImpl();

    void add_ref(refcount_t n);
    /// Frees the storage when `n` is the whole count.
    void release(refcount_t n);
    refcount_t refcount() const;

    // Null at the ends of the chain, and for an empty chain. Defined with
    // the interpreter (Packets/PacketInterpreter.cci), as they need its
    // class, whose header needs this one.
    inline PacketInterpreterBase * first();
    inline PacketInterpreterBase * last();
    inline PacketInterpreterBase * next(PacketInterpreterBase * p);
    inline PacketInterpreterBase * prev(PacketInterpreterBase * p);

    void appendInterpreter(PacketInterpreterBase * p);
    void prependInterpreter(PacketInterpreterBase * p);
    /// Detaches `p` and every interpreter after it.
    void truncateInterpreters(PacketInterpreterBase * p);
    /// Detaches every interpreter from the first up to and including `p`.
    void truncateInterpretersBackwards(PacketInterpreterBase * p);

    iterator begin();
    iterator end();
    size_type size() const;

    // Byte changes on behalf of the window `self`, which must be in this
    // chain; the change lies inside `self` and outside every later window.
    void insert(PacketData * self, iterator pos, byte v);
    void insert(PacketData * self, iterator pos, size_type n, byte v);
    void erase(PacketData * self, iterator pos);
    void erase(PacketData * self, iterator first, iterator last);
    /// Empties `self` and drops every interpreter after it.
    void clear(PacketData * self);

private:
    /// The end of release(): out of line, so that the common release, which
    /// only counts down, stays small enough to be inlined.
    void destroy();
    void eraseInterpreters(interpreter_list::iterator b, interpreter_list::iterator e);
    void updateIterators(PacketData * self, iterator pos, difference_type n);

    refcount_t refcount_;
    raw_container data_;
    interpreter_list interpreters_;
};

} // namespace detail
} // namespace velk

#include "Packets/PacketImpl.cci"
#include "Packets/PacketImpl.cti"

#endif
