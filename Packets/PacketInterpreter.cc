// SPDX-License-Identifier: BSD-2-Clause
#include "Packets/PacketInterpreter.hh"

#include <algorithm>

namespace velk {

PacketInterpreterBase::~PacketInterpreterBase() = default;

PacketInterpreterBase::ptr PacketInterpreterBase::append(ptr packet)
{
    // A layer of this very packet is copied first: its bytes would move
    // while the new layer is made inside them, and the truncation below may
    // detach it.
    if (packet->impl_ == impl_)
        packet = packet->clone();
    if (PacketInterpreterBase * follower = impl().next(this))
        impl().truncateInterpreters(follower);
    optional_range r = nextPacketRange();
    if (!r)
        throw InvalidPacketChainException();
    ptr rv = packet->appendClone(&impl(), *r);
    rv->data().resize(packet->data().size(), 0);
    std::copy(packet->data().begin(), packet->data().end(), rv->data().begin());
    // No byte moves from here on: rv's first byte stays valid.
    iterator const base = packet->data().begin();
    iterator const new_base = rv->data().begin();
    for (PacketInterpreterBase * p = packet->impl().next(packet.get()); p;
         p = packet->impl().next(p))
        p->appendClone(&impl(), base, new_base);
    return rv;
}

PacketInterpreterBase::ptr PacketInterpreterBase::clone()
{
    detail::PacketImpl::Guard guard(new detail::PacketImpl(begin(), end()));
    iterator const base = begin();
    iterator const new_base = guard.p->begin();
    ptr rv = appendClone(guard.p, base, new_base);
    for (PacketInterpreterBase * i = impl().next(this); i; i = impl().next(i))
        i->appendClone(guard.p, base, new_base);
    return rv;
}

void PacketInterpreterBase::finalize()
{
    // Innermost first: a header that covers its payload's length or checksum
    // sees the payload already final.
    for (PacketInterpreterBase * i = impl().last(); i != this; i = impl().prev(i))
        i->v_finalize();
    v_finalize();
}

void PacketInterpreterBase::dump(std::ostream & os)
{
    for (PacketInterpreterBase * i = this; i; i = impl().next(i))
        i->v_dump(os);
}

char const * InvalidPacketChainException::what() const noexcept
{
    return "invalid packet chain";
}

} // namespace velk
