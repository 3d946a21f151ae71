// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_PACKETS_PACKETINTERPRETER_HH
#define VELK_PACKETS_PACKETINTERPRETER_HH

#include <exception>
#include <iosfwd>
#include <type_traits>
#include <boost/intrusive_ptr.hpp>
#include <boost/optional.hpp>
#include <boost/range/has_range_iterator.hpp>
#include <boost/range/iterator_range.hpp>
#include <boost/type_traits/aligned_storage.hpp>
#include <boost/type_traits/alignment_of.hpp>
#include "Utils/intrusive_refcount.hh"
#include "Utils/pool_alloc_mixin.hh"
#include "Packets/PacketData.hh"
#include "Packets/typeidvalue.hh"

namespace velk {

template <class PacketType> class PacketInterpreter;
template <class PacketType> class ConcretePacket;
class Packet;

/// One protocol layer's view of a packet: a window on the bytes, a place in
/// the storage's chain, and, through eight private virtual operations, the
/// packet type that reads the window.
///
/// Counting: the own count is the number of counted pointers to this
/// interpreter; each of them also counts on the storage, so a pointer to any
/// layer keeps the whole packet alive. An interpreter nobody holds stays in
/// the chain and belongs to the storage; a detached one (truncated away, or
/// outliving its storage) is freed when its last holder goes.
class PacketInterpreterBase
    : protected PacketData,
      public detail::packet::interpreter_list_hook,
      public intrusive_refcount_t<PacketInterpreterBase>
{
public:
    typedef PacketData::iterator iterator;
    typedef PacketData::size_type size_type;
    typedef PacketData::difference_type difference_type;
    typedef PacketData::byte byte;
    typedef boost::iterator_range<iterator> range;
    typedef boost::optional<range> optional_range;
    typedef boost::intrusive_ptr<PacketInterpreterBase> ptr;

    enum Append_t { Append };
    enum Prepend_t { Prepend };
    enum NoInit_t { noinit };

    /// The run-time face of a packet type: creates interpreters of it
    /// without naming it. One object per type, living as long as the
    /// program; null means no factory.
    struct Factory
    {
        virtual ~Factory() = default;

        virtual ptr create() const = 0;
        virtual ptr create(NoInit_t) const = 0;
        virtual ptr create(size_type size) const = 0;
        virtual ptr create(size_type size, NoInit_t) const = 0;
        virtual ptr createAfter(ptr packet) const = 0;
        virtual ptr createAfter(ptr packet, NoInit_t) const = 0;
        virtual ptr createAfter(ptr packet, size_type size) const = 0;
        virtual ptr createAfter(ptr packet, size_type size, NoInit_t) const = 0;
        virtual ptr createBefore(ptr packet) const = 0;
        virtual ptr createBefore(ptr packet, NoInit_t) const = 0;
        virtual ptr parseNext(ptr packet) const = 0;
    };
    typedef Factory const * factory_t;

    ~PacketInterpreterBase() override;

    static factory_t no_factory();

    // Null at either end of the chain.
    ptr next();
    ptr prev();
    ptr first();
    ptr last();

    /// Drops the layers after this one and parses the next range as the
    /// factory's type, not initialised.
    ptr parseNextAs(factory_t factory);
    template <class PacketType>
    typename PacketInterpreter<PacketType>::ptr parseNextAs();
    /// Unchecked: this must be a PacketInterpreter<PacketType>.
    template <class PacketType>
    typename PacketInterpreter<PacketType>::ptr as();

    /// Replaces the layers after this one by a copy of `packet`'s chain from
    /// `packet` on, grown or cut into this layer's next range.
    ptr append(ptr packet);
    /// A new packet holding a copy of this window and of this layer and the
    /// ones after it.
    ptr clone();

    PacketData & data();
    using PacketData::valid;

    optional_range nextPacketRange();
    /// This layer and the ones after it, innermost first.
    void finalize();
    /// This layer and the ones after it, in chain order.
    void dump(std::ostream & os);
    TypeIdValue typeId();
    factory_t factory();
    factory_t nextPacketType();

protected:
    PacketInterpreterBase(detail::PacketImpl * impl, iterator b, iterator e, Append_t);
    PacketInterpreterBase(detail::PacketImpl * impl, iterator b, iterator e, Prepend_t);

    ptr appendClone(detail::PacketImpl * impl, iterator base, iterator new_base);
    ptr appendClone(detail::PacketImpl * impl, range r);

private:
    virtual optional_range v_nextPacketRange() = 0;
    virtual ptr v_appendClone(detail::PacketImpl * impl, iterator base, iterator new_base) = 0;
    virtual ptr v_appendClone(detail::PacketImpl * impl, range r) = 0;
    virtual void v_finalize() = 0;
    virtual void v_dump(std::ostream & os) = 0;
    virtual TypeIdValue v_type() = 0;
    virtual factory_t v_factory() = 0;
    virtual factory_t v_nextPacketType() = 0;

    /// parseNextAs<PacketType>() over `r`, this layer's next range, known
    /// already.
    template <class PacketType>
    typename PacketInterpreter<PacketType>::ptr parseNextIn(range const & r);

    // The own count and the storage's count move together.
    void add_ref();
    /// True when the interpreter is to be deleted: no holder and detached.
    bool release();
    void assignImpl(detail::PacketImpl * impl);
    void releaseImpl();

    friend class detail::PacketImpl;
    friend class intrusive_refcount_t<PacketInterpreterBase>;
    template <class PacketType> friend class PacketInterpreter;
    friend class Packet;
};

/// A chain operation given an interpreter that has no next range.
class InvalidPacketChainException : public std::exception
{
public:
    char const * what() const noexcept override;
};

/// The interpreter of one packet type: keeps one parser of the type in
/// place, and maps the base's virtual operations onto the type's static
/// functions. Created only by the static operations below, on a pool.
template <class PacketType>
class PacketInterpreter
    : public PacketInterpreterBase,
      public pool_alloc_mixin<PacketInterpreter<PacketType> >
{
public:
    typedef boost::intrusive_ptr<PacketInterpreter> ptr;
    typedef PacketType type;
    typedef typename PacketType::parser parser;

    static factory_t factory();

    static ptr create();
    static ptr create(NoInit_t);
    /// Throws TruncatedPacketException below initSize(), before allocating.
    static ptr create(size_type size);
    /// `size` zero bytes, not initialised.
    static ptr create(size_type size, NoInit_t);
    /// A copy of the bytes, read as they are: no size check, no init.
    template <class ForwardReadableRange,
              class = std::enable_if_t<
                  boost::has_range_const_iterator<ForwardReadableRange>::value> >
    static ptr create(ForwardReadableRange const & range);

    // After `packet`, in its next range, replacing the layers after it; the
    // new layer is cut or grown at its end to the size.
    static ptr createAfter(PacketInterpreterBase::ptr packet);
    static ptr createAfter(PacketInterpreterBase::ptr packet, NoInit_t);
    static ptr createAfter(PacketInterpreterBase::ptr packet, size_type size);
    static ptr createAfter(PacketInterpreterBase::ptr packet, size_type size, NoInit_t);

    // In front of `packet`, dropping the layers before it.
    static ptr createBefore(PacketInterpreterBase::ptr packet);
    static ptr createBefore(PacketInterpreterBase::ptr packet, NoInit_t);

    static size_type initSize();
    /// initSize() for a type without a separate header size.
    static size_type initHeadSize();

    ~PacketInterpreter() override;

    ptr clone();

    parser fields();
    /// The parser kept in the interpreter, rebuilt over the current first
    /// byte: any byte change in the packet may have moved it.
    parser * fields_p();

private:
    PacketInterpreter(detail::PacketImpl * impl, iterator b, iterator e, Append_t);
    PacketInterpreter(detail::PacketImpl * impl, iterator b, iterator e, Prepend_t);

    static ptr create(detail::PacketImpl * impl, iterator b, iterator e, Append_t);
    static ptr create(detail::PacketImpl * impl, iterator b, iterator e, Prepend_t);

    void init();
    parser * parser_p();
    ConcretePacket<PacketType> handle();

    optional_range v_nextPacketRange() override;
    PacketInterpreterBase::ptr v_appendClone(detail::PacketImpl * impl, iterator base,
                                             iterator new_base) override;
    PacketInterpreterBase::ptr v_appendClone(detail::PacketImpl * impl, range r) override;
    void v_finalize() override;
    void v_dump(std::ostream & os) override;
    TypeIdValue v_type() override;
    factory_t v_factory() override;
    factory_t v_nextPacketType() override;

    struct FactoryImpl : public Factory
    {
        // constexpr: the factory is initialised before any dynamic
        // initialisation can ask for it.
        constexpr FactoryImpl() {}

        PacketInterpreterBase::ptr create() const override;
        PacketInterpreterBase::ptr create(NoInit_t) const override;
        PacketInterpreterBase::ptr create(size_type size) const override;
        PacketInterpreterBase::ptr create(size_type size, NoInit_t) const override;
        PacketInterpreterBase::ptr createAfter(PacketInterpreterBase::ptr packet) const override;
        PacketInterpreterBase::ptr createAfter(PacketInterpreterBase::ptr packet,
                                               NoInit_t) const override;
        PacketInterpreterBase::ptr createAfter(PacketInterpreterBase::ptr packet,
                                               size_type size) const override;
        PacketInterpreterBase::ptr createAfter(PacketInterpreterBase::ptr packet,
                                               size_type size, NoInit_t) const override;
        PacketInterpreterBase::ptr createBefore(PacketInterpreterBase::ptr packet) const override;
        PacketInterpreterBase::ptr createBefore(PacketInterpreterBase::ptr packet,
                                                NoInit_t) const override;
        PacketInterpreterBase::ptr parseNext(PacketInterpreterBase::ptr packet) const override;
    };

    static const FactoryImpl factory_;

    boost::aligned_storage<sizeof(parser), boost::alignment_of<parser>::value> parserStorage_;

    friend class PacketInterpreterBase;
};

} // namespace velk

#include "Packets/PacketInterpreter.cci"
#include "Packets/PacketInterpreter.cti"
#include "Packets/PacketInterpreter.ct"

#endif
