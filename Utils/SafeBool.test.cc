// SPDX-License-Identifier: BSD-2-Clause
#include "Utils/SafeBool.hh"

#include <type_traits>
#include <gtest/gtest.h>

namespace {

// Checks at compile time and at run time that a SafeBool handle works as a condition but not as a
// number, and that ComparableSafeBool also allows ==.
struct Flag : public velk::SafeBool<Flag>
{
    explicit Flag(bool v) : v_(v) {}
    bool boolean_test() const { return v_; }
    bool v_;
};

struct CFlag : public velk::ComparableSafeBool<CFlag>
{
    explicit CFlag(bool v) : v_(v) {}
    bool boolean_test() const { return v_; }
    bool v_;
};

// The specialization below is chosen only if A + 1 compiles; otherwise this false default stands.
template <class A, class = void> struct addable : std::false_type {};
template <class A>
struct addable<A, std::void_t<decltype(std::declval<A>() + 1)>> : std::true_type {};

} // namespace

static_assert(!std::is_convertible<Flag, int>::value, "a handle is no integer");
static_assert(std::is_constructible<bool, Flag>::value, "a handle is a condition");
static_assert(!addable<Flag>::value, "a handle cannot be added to an integer");

TEST(SafeBool, BooleanContexts)
{
    Flag t(true), f(false);
    EXPECT_TRUE(t ? true : false);
    EXPECT_FALSE(f ? true : false);
    EXPECT_TRUE(!f);
    EXPECT_FALSE(!t);
    EXPECT_TRUE(t && !f);
    if (f)
        ADD_FAILURE();
}

TEST(SafeBool, ComparableVariantCompares)
{
    CFlag a(true), b(true), c(false);
    // Both sides convert to the same member pointer; a false object converts to null and so
    // differs.
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
}
