// SPDX-License-Identifier: BSD-2-Clause
#include "Packets/PacketImpl.hh"

#include <cassert>
#include <utility>
#include "Packets/PacketInterpreter.hh"

namespace velk {
namespace detail {

PacketImpl::PacketImpl(raw_container && bytes)
    : refcount_(0), data_(std::move(bytes))
{}

PacketImpl::~PacketImpl()
{
    // Every held interpreter detached below gives its count back through
    // release(); this reference keeps those releases from reaching zero a
    // second time.
    ++refcount_;
    eraseInterpreters(interpreters_.begin(), interpreters_.end());
}

void PacketImpl::destroy()
{
    delete this;
}

void PacketImpl::appendInterpreter(PacketInterpreterBase * p)
{
    interpreters_.push_back(*p);
    p->assignImpl(this);
}

void PacketImpl::prependInterpreter(PacketInterpreterBase * p)
{
    interpreters_.push_front(*p);
    p->assignImpl(this);
}

void PacketImpl::eraseInterpreters(interpreter_list::iterator b, interpreter_list::iterator e)
{
    // Called only from the destructor or under a guard, so the storage
    // survives the releases.
    while (b != e) {
        PacketInterpreterBase & p = *b;
        b = interpreters_.erase(b);
        p.releaseImpl();
    }
}

void PacketImpl::truncateInterpreters(PacketInterpreterBase * p)
{
    Guard guard(this);
    eraseInterpreters(interpreters_.iterator_to(*p), interpreters_.end());
}

void PacketImpl::truncateInterpretersBackwards(PacketInterpreterBase * p)
{
    Guard guard(this);
    eraseInterpreters(interpreters_.begin(), ++interpreters_.iterator_to(*p));
}

void PacketImpl::insert(PacketData * self, iterator pos, size_type n, byte v)
{
    // The offset first: the insertion may move the vector.
    difference_type const k = pos - data_.begin();
    data_.insert(pos, n, v);
    updateIterators(self, data_.begin() + k, difference_type(n));
}

void PacketImpl::erase(PacketData * self, iterator first, iterator last)
{
    difference_type const n = last - first;
    difference_type const k = first - data_.begin();
    data_.erase(first, last);
    updateIterators(self, data_.begin() + k, -n);
}

void PacketImpl::clear(PacketData * self)
{
    // The truncation may detach the only held layers (a caller holding just
    // an inner layer, clearing an outer one through its data view); this
    // storage and `self` must outlive the erase below.
    Guard guard(this);
    PacketInterpreterBase * pi = static_cast<PacketInterpreterBase *>(self);
    if (PacketInterpreterBase * follower = next(pi))
        truncateInterpreters(follower);
    size_type const b = self->begin_;
    difference_type const n = self->end_ - self->begin_;
    data_.erase(data_.begin() + b, data_.begin() + self->end_);
    updateIterators(self, data_.begin() + b, -n);
}

void PacketImpl::updateIterators(PacketData * self, iterator pos, difference_type n)
{
    // The change lies inside `self`, so inside every window before it (they
    // all grow or shrink at their end), and wholly before or after every
    // window after it. Those nest inside the first of them, so testing that
    // one decides for all.
    size_type const k = pos - data_.begin();
    interpreter_list::iterator i = interpreters_.begin();
    for (; static_cast<PacketData *>(&*i) != self; ++i) {
        assert(i != interpreters_.end());
        static_cast<PacketData &>(*i).end_ += n;
    }
    self->end_ += n;
    ++i;
    if (i == interpreters_.end())
        return;
    // Later windows move only when the change lies wholly before their first
    // byte. For an erase that means its last byte, too: an erase starting
    // where an empty later window sits lies after that window, not before.
    size_type const first = static_cast<PacketData &>(*i).begin_;
    size_type const last = n < 0 ? k + size_type(-n) : k;
    if (last > first)
        return;
    for (; i != interpreters_.end(); ++i) {
        PacketData & d = *i;
        d.begin_ += n;
        d.end_ += n;
    }
}

} // namespace detail
} // namespace velk
