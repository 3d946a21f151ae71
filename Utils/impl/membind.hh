// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_UTILS_IMPL_MEMBIND_HH
#define VELK_UTILS_IMPL_MEMBIND_HH

#include <boost/bind/bind.hpp>
#include <boost/function.hpp>

namespace velk {

// A callback calling a member function on an object held by plain pointer:
// the caller keeps the object alive as long as the callback may run.

template <class R, class T>
boost::function<R ()> membind(R (T::*fn)(), T * ob)
{
    return boost::bind(fn, ob);
}

template <class R, class T>
boost::function<R ()> membind(R (T::*fn)() const, T const * ob)
{
    return boost::bind(fn, ob);
}

template <class R, class T, class A1>
boost::function<R (A1)> membind(R (T::*fn)(A1), T * ob)
{
    using namespace boost::placeholders;
    return boost::bind(fn, ob, _1);
}

template <class R, class T, class A1>
boost::function<R (A1)> membind(R (T::*fn)(A1) const, T const * ob)
{
    using namespace boost::placeholders;
    return boost::bind(fn, ob, _1);
}

template <class R, class T, class A1, class A2>
boost::function<R (A1, A2)> membind(R (T::*fn)(A1, A2), T * ob)
{
    using namespace boost::placeholders;
    return boost::bind(fn, ob, _1, _2);
}

template <class R, class T, class A1, class A2>
boost::function<R (A1, A2)> membind(R (T::*fn)(A1, A2) const, T const * ob)
{
    using namespace boost::placeholders;
    return boost::bind(fn, ob, _1, _2);
}

} // namespace velk

#endif
