// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_PACKETS_PACKET_HH
#define VELK_PACKETS_PACKET_HH

#include <iosfwd>
#include <type_traits>
#include <boost/operators.hpp>
#include <boost/range/has_range_iterator.hpp>
#include "Utils/SafeBool.hh"
#include "Packets/PacketInterpreter.hh"

namespace velk {

/// A handle to one layer of a packet: a counted pointer to its interpreter.
/// Copying a handle shares the packet, never its bytes. The layers after
/// one are parsed lazily, when next() or last() asks for them, as the type
/// the layer names, or as plain data.
///
/// A handle is null, valid, or invalid (its layer was truncated away; it
/// stays so). Operations that reach the layer abort on a null handle.
///
/// The packet types, the data packet type among them, come with
/// Packets/PacketType.hh, which builds on this header.
class Packet
    : public SafeBool<Packet>,
      public boost::equality_comparable<Packet>
{
public:
    typedef PacketData::size_type size_type;
    typedef PacketInterpreterBase::factory_t factory_t;

    enum NoInit_t { noinit };

    Packet();
    template <class PacketType>
    Packet(ConcretePacket<PacketType> const & packet);
    template <class PacketType>
    Packet(ConcretePacket<PacketType> && packet);

    /// A new packet with a copy of this layer's bytes and of the layers
    /// from this one on.
    Packet clone() const;

    /// Parses the next layer if the type reports a non-empty range for it.
    Packet next() const;
    Packet prev() const;
    Packet first() const;
    /// Parses every remaining layer.
    Packet last() const;

    /// Replaces the layers after this one; throws InvalidPacketChainException
    /// when this layer has no next range.
    Packet parseNextAs(factory_t factory) const;
    template <class OtherPacket> OtherPacket parseNextAs() const;
    /// Unchecked: the layer must be of OtherPacket's type.
    template <class OtherPacket> OtherPacket as() const;

    Packet append(Packet packet) const;

    PacketData & data() const;
    size_type size() const;

    /// The same layer of the same packet.
    bool operator==(Packet const & other) const;
    /// Not null and still attached to its packet.
    bool boolean_test() const;
    bool valid() const;

    /// This layer and the ones after it, innermost first.
    void finalize() const;
    /// Parses every remaining layer, then dumps this one and those after it.
    void dump(std::ostream & os) const;

    TypeIdValue typeId() const;
    factory_t factory() const;

protected:
    explicit Packet(PacketInterpreterBase::ptr packet);

    PacketInterpreterBase::ptr const & ptr() const;

private:
    Packet checkNext() const;
    Packet checkLast() const;

    PacketInterpreterBase::ptr packet_;

    template <class PacketType> friend class ConcretePacket;
    template <class PacketType> friend class PacketInterpreter;
};

/// A handle known to point to a layer of `PacketType`: adds the header's
/// fields through operator-> and the typed creation operations.
template <class PacketType>
class ConcretePacket : public Packet
{
public:
    typedef PacketType type;
    typedef typename PacketType::parser Parser;
    typedef PacketInterpreter<PacketType> interpreter;

    ConcretePacket();

    static factory_t factory();

    /// initSize() bytes, initialised.
    static ConcretePacket create();
    /// Empty, not initialised.
    static ConcretePacket create(NoInit_t);
    /// Throws TruncatedPacketException below initSize().
    static ConcretePacket create(size_type size);
    static ConcretePacket create(size_type size, NoInit_t);
    /// A copy of received bytes, read as they are.
    template <class ForwardReadableRange,
              class = std::enable_if_t<
                  boost::has_range_const_iterator<ForwardReadableRange>::value> >
    static ConcretePacket create(ForwardReadableRange const & range);

    static ConcretePacket createAfter(Packet packet);
    static ConcretePacket createAfter(Packet packet, NoInit_t);
    static ConcretePacket createAfter(Packet packet, size_type size);
    static ConcretePacket createAfter(Packet packet, size_type size, NoInit_t);

    static ConcretePacket createBefore(Packet packet);
    static ConcretePacket createBefore(Packet packet, NoInit_t);

    ConcretePacket clone() const;

    /// The layer's parser, rebuilt over its current first byte.
    Parser * operator->() const;

private:
    typedef typename interpreter::ptr interpreter_ptr;

    explicit ConcretePacket(interpreter_ptr const & packet);

    interpreter_ptr ptr() const;

    friend class Packet;
    friend class PacketInterpreter<PacketType>;
};

} // namespace velk

#include "Packets/Packet.cci"
#include "Packets/Packet.cti"

#endif
