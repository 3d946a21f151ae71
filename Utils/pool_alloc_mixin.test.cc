// SPDX-License-Identifier: BSD-2-Clause
#include "Utils/pool_alloc_mixin.hh"

#include <thread>
#include <vector>
#include <boost/pool/singleton_pool.hpp>
#include <gtest/gtest.h>
#include "Utils/Assertions.test.hh"

namespace {

struct Pooled : public velk::pool_alloc_mixin<Pooled> { long a, b; };
struct SameSize : public velk::pool_alloc_mixin<SameSize> { long x, y; };
struct Bigger : public velk::pool_alloc_mixin<Bigger> { long x[5]; };
struct Derived : public Pooled { long extra; };

// One class per thread, so that each thread has a count of its own (the
// counts are not for sharing); all of one size, so that they share a pool.
template <int N>
struct PerThread : public velk::pool_alloc_mixin<PerThread<N>> { long owner, serial; };

template <class T>
bool fromPoolOf(void * p)
{
    return velk::detail::Pool<sizeof(T)>::type::is_from(p);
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

template <int N>
void churn(bool & intact)
{
    // Batches of objects, each marked with its thread and number: a chunk
    // handed to two threads at once shows as a mark the other overwrote.
    std::vector<PerThread<N> *> held;
    for (int round = 0; round < 2000; ++round) {
        for (long k = 0; k < 32; ++k) {
            held.push_back(new PerThread<N>);
            held.back()->owner = N;
            held.back()->serial = k;
        }
        for (long k = 0; k < 32; ++k)
            if (held[std::size_t(k)]->owner != N || held[std::size_t(k)]->serial != k)
                intact = false;
        for (PerThread<N> * p : held)
            delete p;
        held.clear();
    }
}

TEST(PoolAllocMixin, ThreadsShareAPoolSafely)
{
    static_assert(sizeof(PerThread<0>) == sizeof(PerThread<3>), "one pool");
    bool intact[4] = {true, true, true, true};
    {
        std::thread a(churn<0>, std::ref(intact[0])), b(churn<1>, std::ref(intact[1])),
            c(churn<2>, std::ref(intact[2])), d(churn<3>, std::ref(intact[3]));
        a.join();
        b.join();
        c.join();
        d.join();
    }
    for (bool i : intact)
        EXPECT_TRUE(i);
    EXPECT_EQ(0u, PerThread<0>::allocCounter());
    EXPECT_EQ(0u, PerThread<3>::allocCounter());
}

TEST(PoolAllocMixinDeathTest, DerivedClassWithDataAborts)
{
    VELK_REQUIRE_ASSERTIONS();
    VELK_EXPECT_ASSERT_FAILS(delete new Derived, "size == sizeof\\(Self\\)");
}
