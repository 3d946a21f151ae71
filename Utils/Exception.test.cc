// SPDX-License-Identifier: BSD-2-Clause
#include "Utils/Exception.hh"

#include <cstring>
#include <gtest/gtest.h>

#include "Utils/TypeInfo.hh"

using velk::SystemException;

// Checks the message text of SystemException and the type names that prettyName returns. The
// expected messages are built with std::strerror at run time, so the tests don't depend on the
// system's wording. The name tests walk a table of types and exact spellings, then feed in a name
// that cannot be demangled.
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
    // The copy owns its own buffer_, so the texts are compared by content and not by address.
    EXPECT_STREQ(e.what(), copy.what());
    EXPECT_STREQ("open", copy.where);
}

TEST(SystemException, NegativeErrorNumber)
{
    // Only the five characters of "(-3) " are compared, since the text for an unknown error number
    // depends on the C library. The temporary lives until the end of the full expression, so the
    // pointer is still valid inside strncmp.
    EXPECT_EQ(0, std::strncmp("(-3) ", SystemException(-3).what(), 5));
}

namespace some { namespace where {
struct Thing { struct Inner {}; };
template <class T> struct Box {};
template <class T, int N> struct Pair {};
enum class Colour { red };
} }

// The spellings of the names as the programs print them (exception types,
// the socket state report): qualifiers after the type, "> >" between
// closing brackets, standard library types in full, integer template
// arguments in decimal.
TEST(PrettyName, DemanglesTypes)
{
    using namespace some::where;
    // A local type is named after its enclosing function, here the TestBody() of the class
    // PrettyName_DemanglesTypes_Test that TEST generates.
    struct Local {};
    // Holding references is fine: the type_info objects that typeid yields live until the program
    // ends.
    struct { std::type_info const & type; char const * name; } const cases[] = {
        { typeid(SystemException(1)), "velk::SystemException" },
        { typeid(int), "int" },
        { typeid(unsigned long), "unsigned long" },
        { typeid(Box<Thing>), "some::where::Box<some::where::Thing>" },
        { typeid(Thing::Inner), "some::where::Thing::Inner" },
        { typeid(Colour), "some::where::Colour" },
        { typeid(Pair<Thing const *, -3>), "some::where::Pair<some::where::Thing const*, -3>" },
        { typeid(Pair<char, 'a'>), "some::where::Pair<char, 97>" },
        { typeid(Box<Box<int> >), "some::where::Box<some::where::Box<int> >" },
        { typeid(int const volatile *), "int const volatile*" },
        { typeid(void (*)(int, char const *)), "void (*)(int, char const*)" },
        { typeid(void (Thing::*)() const), "void (some::where::Thing::*)() const" },
        { typeid(int[3]), "int [3]" },
        { typeid(std::string),
          "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >" },
        { typeid(Local), "PrettyName_DemanglesTypes_Test::TestBody()::Local" },
    };
    for (auto const & c : cases)
        EXPECT_EQ(c.name, velk::prettyName(c.type));
}

TEST(PrettyName, UndemanglableNameComesBackUnchanged)
{
    // A type_info whose name() is not a valid encoding.
    struct FakeInfo : std::type_info { FakeInfo() : std::type_info("!!not-mangled") {} };
    // Deriving from std::type_info gives access to its protected constructor, which takes the
    // name.
    FakeInfo fake;
    EXPECT_EQ("!!not-mangled", velk::prettyName(fake));
}
