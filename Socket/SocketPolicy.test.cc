// SPDX-License-Identifier: BSD-2-Clause
#include "Socket/SocketPolicy.hh"

#include <typeinfo>
#include <gtest/gtest.h>

#include "Socket/AddressingPolicy.hh"
#include "Socket/BufferingPolicy.hh"
#include "Socket/CommunicationPolicy.hh"
#include "Socket/FramingPolicy.hh"
#include "Socket/ReadWritePolicy.hh"

using namespace velk;

namespace {

// Checks that a socket policy keeps its six axes apart and that checkBaseOf accepts exactly the
// policies that fit. The typedefs provide a reference policy, variants of it that differ in a
// single axis, and broader ones. Compile-time assertions cover the axis typedefs, then the tests
// look at the objects through the run-time base, and a table runs checkBaseOf in both directions
// between base and derived. No socket is opened; only types and addresses matter.
typedef SocketPolicy<NoAddressingPolicy, DatagramFramingPolicy, UnconnectedCommunicationPolicy,
                     ReadablePolicy, NotWriteablePolicy, SocketBufferingPolicy>
    DeviceLike;
// Differs from DeviceLike in two axes, addressing and writing.
typedef SocketPolicy<GenericAddressingPolicy, DatagramFramingPolicy,
                     UnconnectedCommunicationPolicy, ReadablePolicy, WriteablePolicy,
                     SocketBufferingPolicy>
    UdpLike;
// Only the read axis is fixed: stands for any readable socket.
typedef SocketPolicy<AddressingPolicyBase, FramingPolicyBase, CommunicationPolicyBase,
                     ReadablePolicy, WritePolicyBase, BufferingPolicyBase>
    AnyReadable;

// Adds nothing; it exists to have a dynamic type that is not ReadablePolicy but still derives from
// it.
struct DerivedReadable : ReadablePolicy {};

// Policies of the two axes that have only one concrete policy here.
struct OtherFraming : FramingPolicyBase {};
struct OtherCommunication : CommunicationPolicyBase {};

// DeviceLike with one axis changed each.
typedef SocketPolicy<GenericAddressingPolicy, DatagramFramingPolicy,
                     UnconnectedCommunicationPolicy, ReadablePolicy, NotWriteablePolicy,
                     SocketBufferingPolicy>
    OtherAddressing;
typedef SocketPolicy<NoAddressingPolicy, OtherFraming, UnconnectedCommunicationPolicy,
                     ReadablePolicy, NotWriteablePolicy, SocketBufferingPolicy>
    OtherFramingOnly;
typedef SocketPolicy<NoAddressingPolicy, DatagramFramingPolicy, OtherCommunication,
                     ReadablePolicy, NotWriteablePolicy, SocketBufferingPolicy>
    OtherCommunicationOnly;
typedef SocketPolicy<NoAddressingPolicy, DatagramFramingPolicy, UnconnectedCommunicationPolicy,
                     NotReadablePolicy, NotWriteablePolicy, SocketBufferingPolicy>
    OtherRead;
typedef SocketPolicy<NoAddressingPolicy, DatagramFramingPolicy, UnconnectedCommunicationPolicy,
                     ReadablePolicy, WriteablePolicy, SocketBufferingPolicy>
    OtherWrite;
// Here the changed axis is the base of the original one. A base object is not a
// SocketBufferingPolicy, so this must be refused as well.
typedef SocketPolicy<NoAddressingPolicy, DatagramFramingPolicy, UnconnectedCommunicationPolicy,
                     ReadablePolicy, NotWriteablePolicy, BufferingPolicyBase>
    OtherBuffering;
// The one variant that still fits DeviceLike, because its changed axis derives from the original.
typedef SocketPolicy<NoAddressingPolicy, DatagramFramingPolicy, UnconnectedCommunicationPolicy,
                     DerivedReadable, NotWriteablePolicy, SocketBufferingPolicy>
    DeviceLikeDerivedRead;

} // namespace

// Each axis is compared by itself, so two template parameters exchanged in the typedefs would stop
// the build.
static_assert(std::is_same<DeviceLike::AddressingPolicy, NoAddressingPolicy>::value, "");
static_assert(std::is_same<DeviceLike::FramingPolicy, DatagramFramingPolicy>::value, "");
static_assert(std::is_same<DeviceLike::CommunicationPolicy,
                           UnconnectedCommunicationPolicy>::value, "");
static_assert(std::is_same<DeviceLike::ReadPolicy, ReadablePolicy>::value, "");
static_assert(std::is_same<DeviceLike::WritePolicy, NotWriteablePolicy>::value, "");
static_assert(std::is_same<DeviceLike::BufferingPolicy, SocketBufferingPolicy>::value, "");

TEST(SocketPolicy, AccessorsReturnTheMemberOfTheirOwnAxis)
{
    DeviceLike policy;
    SocketPolicyBase const & base = policy;

    // The virtual call through the base and the direct call must reach the same object, so
    // addresses are compared, not just types.
    EXPECT_EQ(&base.theAddressingPolicy(), &policy.theAddressingPolicy());
    EXPECT_EQ(&base.theFramingPolicy(), &policy.theFramingPolicy());
    EXPECT_EQ(&base.theCommunicationPolicy(), &policy.theCommunicationPolicy());
    EXPECT_EQ(&base.theReadPolicy(), &policy.theReadPolicy());
    EXPECT_EQ(&base.theWritePolicy(), &policy.theWritePolicy());
    EXPECT_EQ(&base.theBufferingPolicy(), &policy.theBufferingPolicy());

    // typeid on a reference to a polymorphic type gives the dynamic type, so the axis bases
    // returned here still reveal the concrete policies.
    EXPECT_EQ(typeid(base.theAddressingPolicy()), typeid(NoAddressingPolicy));
    EXPECT_EQ(typeid(base.theFramingPolicy()), typeid(DatagramFramingPolicy));
    EXPECT_EQ(typeid(base.theCommunicationPolicy()), typeid(UnconnectedCommunicationPolicy));
    EXPECT_EQ(typeid(base.theReadPolicy()), typeid(ReadablePolicy));
    EXPECT_EQ(typeid(base.theWritePolicy()), typeid(NotWriteablePolicy));
    EXPECT_EQ(typeid(base.theBufferingPolicy()), typeid(SocketBufferingPolicy));

    // The six members are distinct objects.
    void const * members[] = {
        &base.theAddressingPolicy(), &base.theFramingPolicy(), &base.theCommunicationPolicy(),
        &base.theReadPolicy(), &base.theWritePolicy(), &base.theBufferingPolicy()};
    // j starts after i, so each of the 15 pairs is compared once and no member with itself.
    for (unsigned i = 0; i < 6; ++i)
        for (unsigned j = i + 1; j < 6; ++j)
            EXPECT_NE(members[i], members[j]);
}

// The axis policies carry no data to compare, so the test asks only that copying and assigning
// compile and leave the axis type as it was.
TEST(SocketPolicy, CopiesAreInterchangeable)
{
    DeviceLike a;
    DeviceLike b(a);
    b = a;
    EXPECT_EQ(typeid(b.theReadPolicy()), typeid(a.theReadPolicy()));
}

TEST(SocketPolicy, CheckBaseOf)
{
    DeviceLike device;
    UdpLike udp;
    AnyReadable any;
    DeviceLikeDerivedRead derived;
    OtherAddressing addressing;
    OtherFramingOnly framing;
    OtherCommunicationOnly communication;
    OtherRead read;
    OtherWrite write;
    OtherBuffering buffering;

    struct Case {
        char const * what;
        // checkBaseOf is static, so a plain function pointer can choose which policy plays the
        // base in each row.
        void (*check)(SocketPolicyBase const &);
        // A reference, so that the object keeps its dynamic type, which is what checkBaseOf
        // examines.
        SocketPolicyBase const & other;
        bool fits;
    } const cases[] = {
        {"same policy", &DeviceLike::checkBaseOf, device, true},
        {"other axes differ", &DeviceLike::checkBaseOf, udp, false},
        {"addressing alone differs", &DeviceLike::checkBaseOf, addressing, false},
        {"framing alone differs", &DeviceLike::checkBaseOf, framing, false},
        {"communication alone differs", &DeviceLike::checkBaseOf, communication, false},
        {"reading alone differs", &DeviceLike::checkBaseOf, read, false},
        {"writing alone differs", &DeviceLike::checkBaseOf, write, false},
        {"buffering alone differs", &DeviceLike::checkBaseOf, buffering, false},
        {"base axes take any policy", &AnyReadable::checkBaseOf, device, true},
        {"base axes take udp", &AnyReadable::checkBaseOf, udp, true},
        {"concrete axes refuse base axes", &DeviceLike::checkBaseOf, any, false},
        {"derived axis policy fits", &DeviceLike::checkBaseOf, derived, true},
        {"base axis policy does not fit derived", &DeviceLikeDerivedRead::checkBaseOf, device,
         false},
    };
    // Rows that change one axis prove that this very axis is tested; in the udp row a check that
    // skipped addressing would still fail on writing. The two derived rows show the direction:
    // DerivedReadable serves as a ReadablePolicy, but not the other way round.
    for (auto const & c : cases) {
        // Adds the row's description to a failure message, since all rows share the same two
        // checks.
        SCOPED_TRACE(c.what);
        if (c.fits)
            EXPECT_NO_THROW(c.check(c.other));
        else
            EXPECT_THROW(c.check(c.other), std::bad_cast);
    }
}
