// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_UTILS_ASSERTIONS_TEST_HH
#define VELK_UTILS_ASSERTIONS_TEST_HH

// Tests of broken invariants: the framework aborts through assert(), which a
// build with NDEBUG compiles out, so such a test says it needs assertions.

#include <gtest/gtest.h>

#ifdef NDEBUG
#define VELK_REQUIRE_ASSERTIONS() GTEST_SKIP() << "assertions are compiled out (NDEBUG)"
#else
#define VELK_REQUIRE_ASSERTIONS() static_cast<void>(0)
#endif

/// The statement fails the assertion whose expression contains `expr`
/// (a regular expression): a crash of another kind does not pass.
#define VELK_EXPECT_ASSERT_FAILS(statement, expr) \
    EXPECT_DEATH(statement, "Assertion .*" expr ".* failed")

#endif
