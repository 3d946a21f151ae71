#include "Utils/Exception.hh"

#include <cstring>
#include <gtest/gtest.h>

#include "Utils/TypeInfo.hh"

using velk::SystemException;

TEST(SystemException, MessageWithoutLocation)
{
    SystemException e(4);
    EXPECT_EQ(4, e.err);
    EXPECT_EQ(nullptr, e.where);
    EXPECT_EQ(std::string("(4) ") + std::strerror(4), e.what());
}

TEST(SystemException, MessageWithLocationAndCopy)
{
    SystemException e("open", 22);
    EXPECT_EQ(std::string("open: (22) ") + std::strerror(22), e.what());
    SystemException copy(e);
    EXPECT_STREQ(e.what(), copy.what());
    EXPECT_STREQ("open", copy.where);
}

TEST(SystemException, NegativeErrorNumber)
{
    EXPECT_EQ(0, std::strncmp("(-3) ", SystemException(-3).what(), 5));
}

namespace some { namespace where { struct Thing {}; template <class T> struct Box {}; } }

TEST(PrettyName, DemanglesTypes)
{
    EXPECT_EQ("velk::SystemException", velk::prettyName(typeid(SystemException(1))));
    EXPECT_EQ("int", velk::prettyName(typeid(int)));
    EXPECT_EQ("some::where::Box<some::where::Thing>",
              velk::prettyName(typeid(some::where::Box<some::where::Thing>)));
}

TEST(PrettyName, UndemanglableNameComesBackUnchanged)
{
    // A type_info whose name() is not a valid encoding.
    struct FakeInfo : std::type_info { FakeInfo() : std::type_info("!!not-mangled") {} };
    FakeInfo fake;
    EXPECT_EQ("!!not-mangled", velk::prettyName(fake));
}
