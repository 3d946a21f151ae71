#include "Utils/intrusive_refcount.hh"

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

// A class with counting steps of its own, as the packet interpreters have.
struct OwnSteps : public velk::intrusive_refcount_t<OwnSteps>
{
    int adds = 0, releases = 0;
    static int deleted;
    ~OwnSteps() override { ++deleted; }
private:
    friend class velk::intrusive_refcount_t<OwnSteps>;
    void add_ref() { ++adds; intrusive_refcount_base::add_ref(); }
    bool release() { ++releases; return intrusive_refcount_base::release(); }
};
int OwnSteps::deleted = 0;

} // namespace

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
    int deleted = 0;
    Counted c(&deleted);
    EXPECT_DEATH(c.release(), "");
}

TEST(IntrusiveRefcount, HooksCallSelfSteps)
{
    OwnSteps * raw = new OwnSteps;
    {
        boost::intrusive_ptr<OwnSteps> a(raw), b(a);
        EXPECT_EQ(2, raw->adds);
    }
    EXPECT_EQ(1, OwnSteps::deleted);
}
