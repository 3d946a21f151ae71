// SPDX-License-Identifier: BSD-2-Clause
#include "Utils/pool_alloc_mixin.hh"

#include <boost/pool/singleton_pool.hpp>
#include <gtest/gtest.h>
#include "Utils/Assertions.test.hh"

namespace {

struct Pooled : public velk::pool_alloc_mixin<Pooled> { long a, b; };
struct SameSize : public velk::pool_alloc_mixin<SameSize> { long x, y; };
struct Bigger : public velk::pool_alloc_mixin<Bigger> { long x[5]; };
struct Derived : public Pooled { long extra; };

template <class T>
bool fromPoolOf(void * p)
{
    return boost::singleton_pool<velk::pool_alloc_mixin_tag, sizeof(T)>::is_from(p);
}

} // namespace

TEST(PoolAllocMixin, CountsLiveObjects)
{
    Pooled * a = new Pooled, * b = new Pooled, * c = new Pooled;
    delete b;
    EXPECT_EQ(2u, Pooled::allocCounter(0));
    EXPECT_EQ(2u, Pooled::allocCounter());
    EXPECT_EQ(0u, SameSize::allocCounter());
    delete a;
    delete c;
    EXPECT_EQ(0u, Pooled::allocCounter());
}

TEST(PoolAllocMixin, EqualSizesShareOnePoolOtherSizesHaveTheirOwn)
{
#ifdef VELK_POOL_ALLOC_ON_HEAP
    GTEST_SKIP() << "the pooled classes are on the heap under the sanitizer";
#endif
    Pooled * p = new Pooled;
    SameSize * s = new SameSize;
    Bigger * g = new Bigger;
    EXPECT_TRUE(fromPoolOf<Pooled>(p));
    EXPECT_TRUE(fromPoolOf<Pooled>(s));
    EXPECT_FALSE(fromPoolOf<Pooled>(g));
    EXPECT_TRUE(fromPoolOf<Bigger>(g));
    EXPECT_FALSE(fromPoolOf<Bigger>(s));
    delete p;
    delete s;
    delete g;
    EXPECT_EQ(0u, SameSize::allocCounter());
    EXPECT_EQ(0u, Bigger::allocCounter());
}

TEST(PoolAllocMixinDeathTest, DerivedClassWithDataAborts)
{
    VELK_REQUIRE_ASSERTIONS();
    VELK_EXPECT_ASSERT_FAILS(delete new Derived, "size == sizeof\\(Self\\)");
}
