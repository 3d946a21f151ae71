// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_UTILS_INTRUSIVE_REFCOUNT_HH
#define VELK_UTILS_INTRUSIVE_REFCOUNT_HH

#include <boost/intrusive_ptr.hpp>
#include <boost/noncopyable.hpp>

namespace velk {

/// The reference count kept inside a counted object. Counts are plain
/// integers: counted objects belong to one thread.
class intrusive_refcount_base : public boost::noncopyable
{
public:
    typedef unsigned int refcount_t;

    virtual ~intrusive_refcount_base();

    refcount_t refcount() const;
    /// More than one counted reference exists.
    bool is_shared() const;

protected:
    intrusive_refcount_base();

    void add_ref();
    /// True when the count has reached 0 and the object is to be deleted.
    bool release();

private:
    refcount_t refcount_;
};

template <class Self> class intrusive_refcount_t;
template <class S> void intrusive_ptr_add_ref(intrusive_refcount_t<S> * p);
template <class S> void intrusive_ptr_release(intrusive_refcount_t<S> * p);

/// Counting through `Self`: a `Self` that declares its own `add_ref()` and
/// `release()` gets those called by the intrusive_ptr hooks (they must call
/// the base versions). Such a `Self` befriends `intrusive_refcount_t<Self>`.
template <class Self>
class intrusive_refcount_t : public intrusive_refcount_base
{
protected:
    intrusive_refcount_t();

private:
    void intrusive_ptr_add_ref();
    void intrusive_ptr_release();

    template <class S> friend void intrusive_ptr_add_ref(intrusive_refcount_t<S> * p);
    template <class S> friend void intrusive_ptr_release(intrusive_refcount_t<S> * p);
};

/// Base of counted classes that need no counting steps of their own.
class intrusive_refcount : public intrusive_refcount_t<intrusive_refcount>
{
protected:
    intrusive_refcount();
};

} // namespace velk

#include "Utils/intrusive_refcount.cci"
#include "Utils/intrusive_refcount.cti"

#endif
