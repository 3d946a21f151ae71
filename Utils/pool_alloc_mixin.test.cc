#include "Utils/pool_alloc_mixin.hh"

#include <boost/pool/singleton_pool.hpp>
#include <gtest/gtest.h>

namespace {

struct Pooled : public velk::pool_alloc_mixin<Pooled> { long a, b; };
struct SameSize : public velk::pool_alloc_mixin<SameSize> { long x, y; };
struct Bigger : public velk::pool_alloc_mixin<Bigger> { long x[5]; };
struct Derived : public Pooled { long extra; };

} // namespace

TEST(PoolAllocMixin, CountsLiveObjects)
{
    Pooled * a = new Pooled, * b = new Pooled, * c = new Pooled;
    delete b;
    EXPECT_EQ(2u, Pooled::allocCounter(0));
    EXPECT_EQ(2u, Pooled::allocCounter());
    delete a;
    delete c;
    EXPECT_EQ(0u, Pooled::allocCounter());
}

TEST(PoolAllocMixin, EqualSizesShareOnePool)
{
    // A chunk freed by one class is the next chunk handed to the other.
    Pooled * p = new Pooled;
    void * where = p;
    delete p;
    SameSize * s = new SameSize;
    EXPECT_EQ(where, static_cast<void *>(s));
    Bigger * g = new Bigger;
    EXPECT_NE(where, static_cast<void *>(g));
    delete s;
    delete g;
    EXPECT_EQ(0u, SameSize::allocCounter());
    EXPECT_EQ(0u, Bigger::allocCounter());
}

TEST(PoolAllocMixinDeathTest, DerivedClassWithDataAborts)
{
    EXPECT_DEATH(delete new Derived, "");
}
