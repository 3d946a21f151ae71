// SPDX-License-Identifier: BSD-2-Clause
#include "Packets/typeidvalue.hh"

#include <algorithm>
#include <gtest/gtest.h>

using velk::TypeIdValue;
using velk::typeIdValue;

namespace {

// Checks type identities as plain values: equality, ordering and copying, using two empty local
// types beside built-in ones.
struct Alpha {};
struct Beta {};

} // namespace

TEST(TypeIdValueTest, EqualExactlyForTheSameType)
{
    EXPECT_EQ(typeIdValue<Alpha>(), typeIdValue<Alpha>());
    EXPECT_NE(typeIdValue<Alpha>(), typeIdValue<Beta>());
    EXPECT_EQ(TypeIdValue(), typeIdValue<void>());
    EXPECT_EQ("void", TypeIdValue().name());
    EXPECT_EQ("int", typeIdValue<int>().name());
}

TEST(TypeIdValueTest, OrderIsStrictAndTotal)
{
    // The sequence is implementation-defined, so the loops test the laws of an order instead.
    TypeIdValue const ids[] = {typeIdValue<Alpha>(), typeIdValue<Beta>(), typeIdValue<int>(),
                               typeIdValue<double>()};
    for (TypeIdValue const & a : ids) {
        EXPECT_FALSE(a < a);
        EXPECT_TRUE(a <= a && a >= a);
        for (TypeIdValue const & b : ids) {
            if (a == b)
                continue;
            // Exactly one direction may hold; neither would leave distinct types unordered.
            EXPECT_NE(a < b, b < a);
            EXPECT_EQ(a < b, b > a);
            for (TypeIdValue const & c : ids) {
                if (a < b && b < c) {
                    EXPECT_TRUE(a < c);
                }
            }
        }
    }
}

TEST(TypeIdValueTest, CopiesOwnTheirValue)
{
    TypeIdValue copy;
    {
        // Both sources die with this block, so a copy that shared their holder would dangle
        // afterwards.
        TypeIdValue alpha = typeIdValue<Alpha>();
        TypeIdValue second(alpha);
        EXPECT_EQ(alpha, second);
        copy = alpha;
    }
    EXPECT_EQ(typeIdValue<Alpha>(), copy);
    copy = copy;
    EXPECT_EQ(typeIdValue<Alpha>(), copy);
    // Only part of the name is matched: compilers spell the unnamed namespace around it
    // differently.
    EXPECT_NE(std::string::npos, copy.name().find("Alpha"));
}
