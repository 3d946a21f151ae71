// SPDX-License-Identifier: BSD-2-Clause
#include "Socket/SocketHandle.hh"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/socket.h>
#include <typeinfo>
#include <unistd.h>
#include <gtest/gtest.h>

#include "Socket/AddressingPolicy.hh"
#include "Socket/BufferingPolicy.hh"
#include "Socket/CommunicationPolicy.hh"
#include "Socket/FramingPolicy.hh"
#include "Socket/ReadWritePolicy.hh"
#include "Utils/Assertions.test.hh"
#include "Utils/Exception.hh"
#include "Utils/TypeInfo.hh"

using namespace velk;

namespace {

// Exercises socket handles against real descriptors and a stub protocol: ownership, state reports,
// the ways of closing, and casts. Each test wraps a new protocol in a handle that exposes the
// protected members, and gives it a descriptor where one is needed. The closing tests watch the
// far end of a socket pair, which tells a shutdown from a mere close. The death tests rely on
// assertions being compiled in.
typedef SocketPolicy<NoAddressingPolicy, DatagramFramingPolicy, UnconnectedCommunicationPolicy,
                     ReadablePolicy, NotWriteablePolicy, SocketBufferingPolicy>
    TestPolicy;
typedef SocketPolicy<GenericAddressingPolicy, DatagramFramingPolicy,
                     UnconnectedCommunicationPolicy, ReadablePolicy, WriteablePolicy,
                     SocketBufferingPolicy>
    OtherPolicy;
// Each axis is its bare base, so every socket policy fits this one.
typedef SocketPolicy<AddressingPolicyBase, FramingPolicyBase, CommunicationPolicyBase,
                     ReadPolicyBase, WritePolicyBase, BufferingPolicyBase>
    AnyPolicy;

// Stub with fixed answers. A test may keep the raw pointer after the handle has taken ownership,
// as the end-of-data test does to flip eof_, but only while a handle keeps the body alive.
class TestProtocol : public ConcreteSocketProtocol<TestPolicy>
{
public:
    std::unique_ptr<SocketProtocol> clone() const override
    {
        return std::unique_ptr<SocketProtocol>(new TestProtocol());
    }
    unsigned available() const override { return 16; }
    bool eof() const override { return eof_; }

    mutable bool eof_ = false;
};

// Adds an entry and replaces one of the body's.
class ReportingProtocol : public TestProtocol
{
public:
    void state(SocketStateMap & map, unsigned lod) const override
    {
        map["socket.server"] = "replaced";
        map["protocol.lod"] = lod;
    }
};

// Makes protected members of the handle public, so that tests can look at the body and install
// descriptors.
template <class Policy>
class TestHandle : public SocketHandle<Policy>
{
public:
    explicit TestHandle(SocketProtocol * protocol, bool isServer = false)
        : SocketHandle<Policy>(std::unique_ptr<SocketProtocol>(protocol), isServer)
    {}
    // Turns the result of a cast, which is a plain SocketHandle, into a handle whose body can be
    // inspected; both share that body.
    TestHandle(SocketHandle<Policy> const & other) : SocketHandle<Policy>(other) {}

    using SocketHandle<Policy>::body;
    using SocketHandle<Policy>::protocol;
    using SocketHandle<Policy>::assign;
    using FileHandle::fd;
};

typedef TestHandle<TestPolicy> Handle;

// Its body is a FileBody but no SocketBody, which is what the casts and the body access have to
// notice.
class PlainFile : public FileHandle
{
public:
    explicit PlainFile(int fd) : FileHandle(std::unique_ptr<FileBody>(new FileBody(fd))) {}
};

// F_GETFD changes nothing and fails for a number that is not an open descriptor.
bool isOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

// A connected pair of stream sockets; the handle side is duplicated, so
// that a plain close of the handle's descriptor leaves the connection up and
// only a shutdown reaches the peer.
struct SocketPairFixture : ::testing::Test
{
    void SetUp() override
    {
        // Non-blocking, so that peerRead on a live but silent connection returns -1 instead of
        // hanging the test.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
        spare = ::dup(fds[0]);
        ASSERT_GE(spare, 0);
    }
    void TearDown() override
    {
        ::close(spare);
        ::close(fds[1]);
        // A test normally closes this descriptor through its handle; only one left open is closed
        // here.
        if (isOpen(fds[0]))
            ::close(fds[0]);
    }

    // 0 when the peer has shut the connection down, -1 (EAGAIN) while it is up.
    ssize_t peerRead()
    {
        char c;
        return ::read(fds[1], &c, 1);
    }

    int fds[2];
    int spare;
};

} // namespace

TEST(SocketHandle, FreshHandleHasNoDescriptorAndItsProtocolKnowsItsBody)
{
    TestProtocol * protocol = new TestProtocol();
    Handle h(protocol);
    EXPECT_EQ(h.fd(), -1);
    EXPECT_FALSE(h.valid());
    EXPECT_FALSE(h);
    EXPECT_EQ(&protocol->body(), &h.body());
    EXPECT_EQ(&h.protocol(), protocol);
    EXPECT_FALSE(h.body().isServer());
    EXPECT_TRUE(Handle(new TestProtocol(), true).body().isServer());
}

// The first body sets the protocol's back pointer, and the second finds it set. The abort comes
// before the two owners could both delete the protocol.
TEST(SocketHandleDeathTest, ProtocolOfTwoBodiesAborts)
{
    VELK_REQUIRE_ASSERTIONS();
    VELK_EXPECT_ASSERT_FAILS(
        {
            TestProtocol * protocol = new TestProtocol();
            SocketBody first(std::unique_ptr<SocketProtocol>(protocol), false);
            SocketBody second(std::unique_ptr<SocketProtocol>(protocol), false);
        },
        "!protocol_->body_");
}

TEST(SocketHandleDeathTest, UnattachedProtocolHasNoBody)
{
    VELK_REQUIRE_ASSERTIONS();
    TestProtocol protocol;
    VELK_EXPECT_ASSERT_FAILS(protocol.body(), "body_");
}

TEST(SocketHandleDeathTest, NonSocketBodyAborts)
{
    VELK_REQUIRE_ASSERTIONS();
    PlainFile file(-1);
    // cast_static tests nothing, so the wrong body goes unnoticed here and the assertion fires
    // only when dumpState reaches for the socket body.
    Handle h(SocketHandle<TestPolicy>::cast_static(file));
    VELK_EXPECT_ASSERT_FAILS(h.dumpState(), "`b'");
}

TEST(SocketHandle, StateReportsTheBodyAndLetsTheProtocolAdd)
{
    Handle h(new TestProtocol());
    h.fd(::open("/dev/null", O_RDONLY));
    ASSERT_NE(h.fd(), -1);

    SocketStateMap map;
    h.state(map);
    EXPECT_EQ(map["file.handle"], std::to_string(h.fd()));
    EXPECT_EQ(map["file.refcount"], "1");
    EXPECT_EQ(map["socket.server"], "false");
    EXPECT_EQ(map["socket.protocol"], prettyName(typeid(TestProtocol)));
    EXPECT_EQ(map["socket.policy"], prettyName(typeid(TestPolicy)));
    // The five entries checked above and no more: TestProtocol adds none of its own.
    EXPECT_EQ(map.size(), 5u);

    Handle copy(h);
    map.clear();
    copy.state(map);
    // h and copy share one body, so the count belongs to both.
    EXPECT_EQ(map["file.refcount"], "2");

    Handle reporting(new ReportingProtocol());
    map.clear();
    reporting.state(map, 7);
    EXPECT_EQ(map["socket.server"], "replaced");
    // The level of detail reaches the protocol unchanged, and its number is stored as text.
    EXPECT_EQ(map["protocol.lod"], "7");
    EXPECT_EQ(map["file.handle"], "-1");
}

TEST(SocketHandle, DumpListsTheEntriesInKeyOrder)
{
    Handle h(new TestProtocol());
    // Sorted by key, not in the order in which state() sets them: socket.policy precedes
    // socket.protocol because 'o' sorts before 'r', although the protocol is entered first.
    std::string expected = "file.handle: -1\n"
                           "file.refcount: 1\n"
                           "socket.policy: " + prettyName(typeid(TestPolicy)) + "\n"
                           "socket.protocol: " + prettyName(typeid(TestProtocol)) + "\n"
                           "socket.server: false\n";
    EXPECT_EQ(h.dumpState(), expected);
    // The expected text is itself built with prettyName, so the comparison above would also pass
    // with unreadable type names; this checks for the readable form.
    EXPECT_NE(expected.find("velk::SocketPolicy<velk::NoAddressingPolicy"), std::string::npos);
}

TEST(SocketStateMap, DumpWritesKeysAndValuesAsTheyAre)
{
    EXPECT_EQ(detail::dumpState(SocketStateMap()), "");

    SocketStateMap map;
    map["z"] = 1;
    // Neither the colon in the key nor the newline in the value is escaped, so this one entry
    // fills two lines of the dump.
    map["a: b"] = "x\ny";
    map["m"] = "";
    EXPECT_EQ(detail::dumpState(map), "a: b: x\ny\nm: \nz: 1\n");
}

TEST(SocketStateMap, ConvertibleStringOfValues)
{
    // The literal needs its own case because a char pointer also converts to bool and could end up
    // as "true". The smallest 64-bit number is written as a difference, since 9223372036854775808
    // does not fit a long long.
    struct Case {
        detail::ConvertibleString value;
        char const * text;
    } const cases[] = {
        {detail::ConvertibleString(), ""},
        {true, "true"},
        {false, "false"},
        {0, "0"},
        {-3, "-3"},
        {4294967295u, "4294967295"},
        {-9223372036854775807LL - 1, "-9223372036854775808"},
        {"a literal", "a literal"},
        {std::string(" spaced  text "), " spaced  text "},
        {'c', "c"},
    };
    for (auto const & c : cases)
        EXPECT_EQ(static_cast<std::string const &>(c.value), c.text);

    // Entry 4 counts from zero and is the -3; entry 1 is true.
    detail::ConvertibleString copy(cases[4].value);
    EXPECT_EQ(copy, "-3");
    copy = cases[1].value;
    EXPECT_EQ(copy, "true");
}

TEST_F(SocketPairFixture, CloseShutsTheSocketDown)
{
    Handle h(new TestProtocol());
    h.fd(fds[0]);
    // Shows that the connection is up first, so that the 0 after the close can only come from the
    // close.
    EXPECT_EQ(peerRead(), -1);
    h.close();
    EXPECT_FALSE(h.valid());
    EXPECT_EQ(h.fd(), -1);
    EXPECT_FALSE(isOpen(fds[0]));
    // The spare duplicate still holds this end open, so the peer sees the end only because of the
    // shutdown.
    EXPECT_EQ(peerRead(), 0);
    // Caught by hand rather than with EXPECT_THROW, because the error number matters too.
    try {
        h.close();
        ADD_FAILURE() << "second close succeeded";
    }
    catch (SystemException const & ex) {
        EXPECT_EQ(ex.err, EBADF);
    }
}

TEST_F(SocketPairFixture, TerminateShutsTheSocketDown)
{
    Handle h(new TestProtocol());
    h.fd(fds[0]);
    h.terminate();
    EXPECT_FALSE(h.valid());
    EXPECT_FALSE(isOpen(fds[0]));
    EXPECT_EQ(peerRead(), 0);
    // Unlike a second close, a second terminate must pass without an exception.
    h.terminate();
}

TEST_F(SocketPairFixture, ReleasingTheLastHandleClosesWithoutShutdown)
{
    {
        Handle h(new TestProtocol());
        h.fd(fds[0]);
        {
            Handle copy(h);
        }
        // The copy is gone but h still refers to the body, so the descriptor must stay open.
        EXPECT_TRUE(isOpen(fds[0]));
    }
    EXPECT_FALSE(isOpen(fds[0]));
    // The handle's descriptor is closed, yet the spare keeps the connection up: -1 with EAGAIN,
    // where a shutdown would have given 0.
    EXPECT_EQ(peerRead(), -1);
    EXPECT_EQ(errno, EAGAIN);
}

TEST(SocketHandle, FailingShutdownKeepsTheSocketOpen)
{
    // A socket that was never connected: its shutdown fails with ENOTCONN.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    Handle h(new TestProtocol());
    h.fd(fd);
    try {
        h.close();
        ADD_FAILURE() << "close succeeded";
    }
    catch (SystemException const & ex) {
        EXPECT_EQ(ex.err, ENOTCONN);
    }
    // The exception left v_close before its call to close, so the handle still owns an open
    // descriptor.
    EXPECT_TRUE(h.valid());
    EXPECT_EQ(h.fd(), fd);
    EXPECT_TRUE(isOpen(fd));
    // Terminate ignores the same shutdown failure and goes on to close, which is the way out after
    // a failed close.
    h.terminate();
    EXPECT_FALSE(isOpen(fd));
}

TEST(SocketHandle, CloseOfANonSocketDescriptorSucceeds)
{
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    Handle h(new TestProtocol());
    // shutdown on a pipe fails with ENOTSOCK, the one error that close passes over.
    h.fd(pipefd[0]);
    EXPECT_NO_THROW(h.close());
    EXPECT_FALSE(isOpen(pipefd[0]));
    EXPECT_FALSE(h.valid());
    ::close(pipefd[1]);
}

TEST(SocketHandle, EofComesFromTheProtocol)
{
    TestProtocol * protocol = new TestProtocol();
    Handle h(protocol);
    EXPECT_FALSE(h.eof());
    protocol->eof_ = true;
    EXPECT_TRUE(h.eof());
}

TEST(SocketHandle, CastsShareTheBody)
{
    Handle h(new TestProtocol());
    FileHandle plain = h;

    SocketHandle<TestPolicy> same = SocketHandle<TestPolicy>::cast_dynamic(plain);
    EXPECT_EQ(&Handle(same).body(), &h.body());
    // Three handles: h, plain and same. The temporary Handle of the line above has already
    // released its share.
    EXPECT_EQ(h.body().refcount(), 3u);

    SocketHandle<AnyPolicy> any = SocketHandle<AnyPolicy>::cast_dynamic(plain);
    EXPECT_EQ(&TestHandle<AnyPolicy>(any).body(), &h.body());

    SocketHandle<TestPolicy> unchecked = SocketHandle<TestPolicy>::cast_static(plain);
    EXPECT_EQ(&Handle(unchecked).body(), &h.body());
}

TEST(SocketHandle, CastDynamicRefusesWhatDoesNotFit)
{
    Handle h(new TestProtocol());
    // The two policies differ in addressing and writing; one unfit axis is enough to refuse.
    EXPECT_THROW(SocketHandle<OtherPolicy>::cast_dynamic(h), std::bad_cast);

    PlainFile file(-1);
    EXPECT_THROW(SocketHandle<TestPolicy>::cast_dynamic(file), std::bad_cast);
    // Even the policy that fits every socket is refused, because the body is no socket body at
    // all.
    EXPECT_THROW(SocketHandle<AnyPolicy>::cast_dynamic(file), std::bad_cast);
}

TEST(SocketHandle, AssignTakesTheOtherBody)
{
    Handle a(new TestProtocol());
    Handle b(new TestProtocol());
    SocketBody * bodyOfB = &b.body();
    a.assign(b);
    EXPECT_EQ(&a.body(), bodyOfB);
    // a and b now both refer to this body.
    EXPECT_EQ(bodyOfB->refcount(), 2u);
}
