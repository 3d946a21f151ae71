// SPDX-License-Identifier: BSD-2-Clause
#include "Utils/intrusive_refcount.hh"

#include "Utils/Assertions.test.hh"

#include <gtest/gtest.h>

namespace {

struct Counted : public velk::intrusive_refcount
{
    explicit Counted(int * deleted) : deleted_(deleted) {}
    ~Counted() override { ++*deleted_; }
    using intrusive_refcount::add_ref;
    using intrusive_refcount::release;
    int * deleted_;
};

// What the counting steps of OwnSteps saw, kept outside the object so that it
// can be read after the object is gone.
struct StepRecord
{
    int adds = 0, releases = 0, deleted = 0;
};

// A class with counting steps of its own, as the packet interpreters have.
struct OwnSteps : public velk::intrusive_refcount_t<OwnSteps>
{
    explicit OwnSteps(StepRecord * record) : record_(record) {}
    ~OwnSteps() override { ++record_->deleted; }
private:
    friend class velk::intrusive_refcount_t<OwnSteps>;
    void add_ref() { ++record_->adds; intrusive_refcount_base::add_ref(); }
    bool release() { ++record_->releases; return intrusive_refcount_base::release(); }
    StepRecord * record_;
};

} // namespace

// GCC 12 at -O3 inlines both pointers' releases into one test body and, not
// following the count, warns that the second touches the object the first may
// have deleted. The first release here always leaves a count of 1 (the
// sanitizer build runs these tests), so the warning is false for these two.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif

TEST(IntrusiveRefcount, CountsAndDeletesWithLastPointer)
{
    int deleted = 0;
    Counted * raw = new Counted(&deleted);
    EXPECT_EQ(0u, raw->refcount());
    {
        boost::intrusive_ptr<Counted> a(raw);
        boost::intrusive_ptr<Counted> b(a);
        EXPECT_EQ(2u, raw->refcount());
        EXPECT_TRUE(raw->is_shared());
        b.reset();
        EXPECT_FALSE(raw->is_shared());
        EXPECT_EQ(0, deleted);
    }
    EXPECT_EQ(1, deleted);
}

TEST(IntrusiveRefcount, HooksCallSelfSteps)
{
    StepRecord record;
    {
        boost::intrusive_ptr<OwnSteps> a(new OwnSteps(&record)), b(a);
        EXPECT_EQ(2, record.adds);
        b.reset();
        EXPECT_EQ(1, record.releases);
        EXPECT_EQ(0, record.deleted);
    }
    EXPECT_EQ(2, record.releases);
    EXPECT_EQ(1, record.deleted);
}

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif

TEST(IntrusiveRefcount, ReleaseReportsZero)
{
    int deleted = 0;
    Counted c(&deleted);
    c.add_ref();
    c.add_ref();
    EXPECT_FALSE(c.release());
    EXPECT_EQ(1u, c.refcount());
    EXPECT_TRUE(c.release());
    EXPECT_EQ(0u, c.refcount());
}

TEST(IntrusiveRefcountDeathTest, ReleaseAtZeroAborts)
{
    VELK_REQUIRE_ASSERTIONS();
    int deleted = 0;
    Counted c(&deleted);
    VELK_EXPECT_ASSERT_FAILS(c.release(), "refcount_ > 0");
}
