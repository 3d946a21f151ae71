// SPDX-License-Identifier: BSD-2-Clause
#include "Socket/ClientSocketHandle.hh"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <list>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <vector>
#include <boost/range/iterator_range.hpp>
#include <gtest/gtest.h>

#include "Utils/Assertions.test.hh"

#include "Socket/AddressingPolicy.hh"
#include "Socket/BufferingPolicy.hh"
#include "Socket/CommunicationPolicy.hh"
#include "Socket/FramingPolicy.hh"
#include "Socket/ProtocolClientSocketHandle.hh"
#include "Socket/ReadWritePolicy.hh"
#include "Utils/Assertions.test.hh"
#include "Utils/Exception.hh"

using namespace velk;

namespace {

// Runs client socket handles against real kernel descriptors and checks which operations a policy
// offers. The policies feed a compile-time bit mask that static assertions compare with the
// expected set. At run time Pipe puts the read end of a kernel pipe into a handle while
// PipeProtocol decides what available() reports, so a test controls both how much a read asks for
// and how much is pending. Loopback UDP sockets cover the addressed operations. For interrupted
// calls a helper thread watches the test thread through /proc, signals it once it sleeps and then
// supplies what the call waits for.
typedef SocketPolicy<NoAddressingPolicy, DatagramFramingPolicy, UnconnectedCommunicationPolicy,
                     ReadablePolicy, NotWriteablePolicy, SocketBufferingPolicy>
    DevicePolicy;
// Differs from DevicePolicy in the write axis alone, so the two expected masks differ by the WRITE
// bit and nothing else.
typedef SocketPolicy<NoAddressingPolicy, DatagramFramingPolicy, UnconnectedCommunicationPolicy,
                     ReadablePolicy, WriteablePolicy, SocketBufferingPolicy>
    PipePolicy;
typedef SocketPolicy<GenericAddressingPolicy, DatagramFramingPolicy,
                     UnconnectedCommunicationPolicy, ReadablePolicy, WriteablePolicy,
                     SocketBufferingPolicy>
    UdpPolicy;
// Uses the bare buffering base class, so neither rcvbuf() nor sndbuf() may show up in its mask.
typedef SocketPolicy<NoAddressingPolicy, DatagramFramingPolicy, UnconnectedCommunicationPolicy,
                     NotReadablePolicy, WriteablePolicy, BufferingPolicyBase>
    WriteOnlyPolicy;

// available() follows a script; once the script is used up it reports
// `fallback`. The descriptor is installed by the test.
class PipeProtocol : public ConcreteSocketProtocol<PipePolicy>
{
public:
    // Opens nothing: the tests install a descriptor through body().fd() instead.
    void init_client() const {}
    std::unique_ptr<SocketProtocol> clone() const override
    {
        return std::unique_ptr<SocketProtocol>(new PipeProtocol());
    }
    unsigned available() const override
    {
        // Counted before the script is looked at, so calls answered by `fallback` count too.
        ++asked;
        if (script.empty())
            return fallback;
        // Each call uses up one entry: with {0, 3} the first call gives 0, the second 3, and the
        // third falls through to `fallback`.
        unsigned n = script.front();
        script.pop_front();
        return n;
    }
    bool eof() const override { return false; }

    // Mutable because available() is const and still has to consume entries.
    mutable std::deque<unsigned> script;
    mutable unsigned asked = 0;
    // More than the payloads of the tests that leave it alone, so there an unlimited read takes
    // all that is pending.
    unsigned fallback = 4096;
};

typedef ProtocolClientSocketHandle<PipeProtocol> PipeHandle;

// Counts its instances, and its init_client fails: shows what is left of a
// handle whose protocol cannot open its descriptor.
class FailingProtocol : public PipeProtocol
{
public:
    FailingProtocol() { ++instances; }
    ~FailingProtocol() override { --instances; }
    void init_client() const { throw SystemException(ENOENT); }

    static int instances;
};
// Back at 0 after a failed handle creation only if the protocol object was destroyed.
int FailingProtocol::instances = 0;

class UdpProtocol : public ConcreteSocketProtocol<UdpPolicy>
{
public:
    void init_client() const
    {
        // Non-blocking from the start, so a test that wants a call to wait has to switch the
        // handle with blocking(true).
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        if (fd < 0)
            throw SystemException(errno);
        body().fd(fd);
    }
    std::unique_ptr<SocketProtocol> clone() const override
    {
        return std::unique_ptr<SocketProtocol>(new UdpProtocol());
    }
    // A fixed size, whether or not a datagram is queued; a read with an empty queue therefore gets
    // as far as the system call.
    unsigned available() const override { return 1500; }
    bool eof() const override { return false; }
};

typedef ProtocolClientSocketHandle<UdpProtocol> UdpHandle;

// A pipe whose read end belongs to a handle.
struct Pipe
{
    explicit Pipe(bool blocking = false) : handle(PipeHandle::Uninitialized)
    {
        int fds[2];
        // The flag applies to both ends: with `blocking` set, reads on an empty pipe and writes to
        // a full one wait.
        if (::pipe2(fds, blocking ? 0 : O_NONBLOCK) != 0)
            throw SystemException(errno);
        handle.protocol().body().fd(fds[0]);
        writer = fds[1];
    }
    // Closes the write end alone, since the read end was handed to the handle's body.
    ~Pipe() { ::close(writer); }

    void put(std::string const & data)
    {
        // A short write counts as a failure too. ASSERT_EQ returns from put() only, so the calling
        // test carries on after it.
        ASSERT_EQ(::write(writer, data.data(), data.size()), ssize_t(data.size()));
    }
    // The handle gives out a const protocol, but `fallback` is not mutable and tests must be able
    // to set it.
    PipeProtocol & protocol() { return const_cast<PipeProtocol &>(handle.protocol()); }

    PipeHandle handle;
    int writer;
};

// 36 bytes, longer than the limits used below, so a cut read always leaves a known remainder.
std::string const DATA = "0123456789abcdefghijklmnopqrstuvwxyz";

// Waits until thread `tid` of this process sleeps in a system call.
void waitSleeping(pid_t tid)
{
    // Bounds the wait: if the thread does not block, a failure is recorded and the caller goes on
    // instead of hanging the test run.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The entry under task/ holds the state of this one thread; /proc/self/stat would describe the
    // process by its main thread.
    std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream stat(path);
        std::string line;
        std::getline(stat, line);
        // The state follows the parenthesised command name.
        std::string::size_type p = line.rfind(") ");
        // The last ") " is searched because the command name may contain one itself: in "77 (a) b)
        // S 1" the match sits just before the S, and p + 2 is the state letter. An unreadable file
        // leaves the line empty and the loop tries again.
        if (p != std::string::npos && line[p + 2] == 'S')
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "thread " << tid << " never blocked";
}

// Written by the signal handler on the interrupted thread and polled by the helper thread, hence
// atomic.
std::atomic<int> signalsSeen(0);
void countSignal(int) { ++signalsSeen; }

// Interrupts the calling thread's next blocking call once with SIGUSR1 (a
// handler without SA_RESTART, so the call fails with EINTR), then runs
// `release` to let the call complete.
class Interrupter
{
public:
    // Must be constructed on the thread that will make the blocking call, because that thread's
    // ids are taken here. The handler has to be in place before the helper starts, or SIGUSR1
    // could meet its default action and end the process.
    explicit Interrupter(std::function<void ()> release)
    {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof(sa));
        sa.sa_handler = &countSignal;
        sa.sa_flags = 0;
        ::sigaction(SIGUSR1, &sa, &old_);
        // Reset before the helper starts; a count left from an earlier test would end its wait for
        // the handler at once.
        signalsSeen = 0;
        // The kernel's thread id names the /proc entry, while pthread_kill needs the pthread_t;
        // neither can replace the other.
        pid_t tid = ::syscall(SYS_gettid);
        pthread_t self = ::pthread_self();
        // Captures by value, since `release` and the locals are gone when the constructor returns
        // while the thread runs on.
        thread_ = std::thread([=] {
            // A signal sent before the thread sleeps would be handled ahead of the blocking call,
            // which then would not be interrupted.
            waitSleeping(tid);
            ::pthread_kill(self, SIGUSR1);
            // Waits for the handler to have run. Without this the next waitSleeping could still
            // see the sleep from before the signal and take it for the repeated call.
            while (signalsSeen == 0)
                std::this_thread::yield();
            // Blocked again: the interrupted call was repeated.
            waitSleeping(tid);
            release();
        });
    }
    ~Interrupter()
    {
        // Joined before the old handler comes back, as the helper may still have its signal to
        // send. The join also means that `release` has finished.
        thread_.join();
        ::sigaction(SIGUSR1, &old_, nullptr);
    }

private:
    struct sigaction old_;
    std::thread thread_;
};

GenericSockAddr loopback()
{
    GenericSockAddr addr;
    sockaddr_in & in = reinterpret_cast<sockaddr_in &>(*addr.sockaddr_p());
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, so tests must ask local() for the real address
    // after bind().
    in.sin_port = 0;
    return addr;
}

bool sameAddress(GenericSockAddr const & a, GenericSockAddr const & b)
{
    // The length test comes first, so memcmp runs over a length that holds for both. The
    // comparison is bytewise and includes the padding of the address structure.
    return a.sockaddr_len() == b.sockaddr_len()
        && std::memcmp(a.sockaddr_p(), b.sockaddr_p(), a.sockaddr_len()) == 0;
}

// Which operations a handle type offers, asked without calling them.
#define VELK_OFFERS(name, expr)                                                   \
    template <class H, class = void> struct name : std::false_type {};            \
    template <class H>                                                            \
    struct name<H, std::void_t<decltype(expr)>> : std::true_type {};

// Operands for the expressions below. They appear inside decltype only, so nothing reads them and
// the null pointers are harmless.
char * p_;
char const * cp_;
std::string s_;
GenericSockAddr a_;

// The macro makes a false primary template and a true specialization that exists only if the
// expression compiles for H. If the handle lacks the call, substitution fails quietly and the
// primary is left.
VELK_OFFERS(OffersRead, std::declval<H &>().read())
VELK_OFFERS(OffersReadContainer, std::declval<H &>().read(s_, 0))
VELK_OFFERS(OffersReadRange, std::declval<H &>().read(boost::make_iterator_range(p_, p_)))
VELK_OFFERS(OffersReadBuffer, std::declval<H &>().read(p_, p_))
VELK_OFFERS(OffersReadfrom, std::declval<H &>().readfrom())
VELK_OFFERS(OffersReadfromBuffer, std::declval<H &>().readfrom(p_, p_, a_))
VELK_OFFERS(OffersWrite, std::declval<H &>().write(cp_, cp_))
VELK_OFFERS(OffersWriteto, std::declval<H &>().writeto(a_, cp_, cp_))
VELK_OFFERS(OffersConnect, std::declval<H &>().connect(a_))
VELK_OFFERS(OffersBind, std::declval<H &>().bind(a_))
VELK_OFFERS(OffersPeer, std::declval<H &>().peer())
VELK_OFFERS(OffersLocal, std::declval<H &>().local(a_))
VELK_OFFERS(OffersRcvbuf, std::declval<H &>().rcvbuf(1u))
VELK_OFFERS(OffersSndbuf, std::declval<H &>().sndbuf())

template <class H>
constexpr unsigned offered()
{
    // Each trait sets its own bit; the shift binds tighter than the |, so no parentheses are
    // needed. The positions must match the masks below: the four reads fill bits 0 to 3, which is
    // 0xf, and rcvbuf and sndbuf bits 12 and 13, which is 0x3000.
    return OffersRead<H>::value << 0 | OffersReadContainer<H>::value << 1
        | OffersReadRange<H>::value << 2 | OffersReadBuffer<H>::value << 3
        | OffersReadfrom<H>::value << 4 | OffersReadfromBuffer<H>::value << 5
        | OffersWrite<H>::value << 6 | OffersWriteto<H>::value << 7
        | OffersConnect<H>::value << 8 | OffersBind<H>::value << 9
        | OffersPeer<H>::value << 10 | OffersLocal<H>::value << 11
        | OffersRcvbuf<H>::value << 12 | OffersSndbuf<H>::value << 13;
}

constexpr unsigned READS = 0xf, READFROMS = 0x30, WRITE = 0x40, WRITETO = 0x80,
                   ADDRESSES = 0xf00, BUFFERS = 0x3000;

} // namespace

// Each axis contributes its operations, and only those.
static_assert(offered<ClientSocketHandle<DevicePolicy>>() == (READS | BUFFERS), "");
static_assert(offered<ClientSocketHandle<PipePolicy>>() == (READS | WRITE | BUFFERS), "");
// All fourteen bits are set here, 0x3fff, so this line also shows that every trait can become
// true.
static_assert(offered<ClientSocketHandle<UdpPolicy>>()
                  == (READS | READFROMS | WRITE | WRITETO | ADDRESSES | BUFFERS), "");
static_assert(offered<ClientSocketHandle<WriteOnlyPolicy>>() == WRITE, "");
// The protocol-aware handle neither adds nor hides an operation compared with the plain client
// handle.
static_assert(offered<UdpHandle>() == offered<ClientSocketHandle<UdpPolicy>>(), "");
// A number is a limit, not a range.
static_assert(std::is_same<decltype(std::declval<PipeHandle &>().read(5)), std::string>::value,
              "");

TEST(ClientSocketHandle, ReadLimits)
{
    struct Case {
        unsigned available, limit, expected;
    } const cases[] = {
        {10, 0, 10},   // no limit: what the protocol reports
        {10, 20, 10},  // a limit above available() does not raise it
        {10, 4, 4},    // a limit below cuts it
        {10, 10, 10},
        {100, 0, 36},  // one read gives at most what is pending
    };
    for (auto const & c : cases) {
        SCOPED_TRACE(testing::Message() << c.available << " available, limit " << c.limit);
        // A fresh pipe for each case: {10, 4} leaves 32 bytes unread, which would otherwise reach
        // the next case.
        Pipe pipe;
        pipe.protocol().fallback = c.available;
        pipe.put(DATA);
        EXPECT_EQ(pipe.handle.read(c.limit), DATA.substr(0, c.expected));
    }
}

TEST(ClientSocketHandle, ContainersHoldExactlyTheBytesRead)
{
    // Takes the container by value, so each call below starts from its own size and content, and
    // the old 'x' bytes must not survive a read.
    auto check = [](auto container) {
        Pipe pipe;
        pipe.protocol().fallback = 8;
        pipe.put("abc");
        // 8 bytes are asked for and 3 are pending, so the container has to end up with 3 elements
        // whatever its size was.
        pipe.handle.read(container, 0);
        EXPECT_EQ(std::string(container.begin(), container.end()), "abc");
        pipe.put(DATA);
        // The limit 5 beats the reported 8. The rest stays in the pipe and the next read, without
        // a limit, gets the following 8 bytes, "56789abc".
        pipe.handle.read(container, 5);
        EXPECT_EQ(std::string(container.begin(), container.end()), "01234");
        pipe.handle.read(container, 0);
        EXPECT_EQ(std::string(container.begin(), container.end()), "56789abc");
        // 23 bytes are still pending, but a protocol that reports 0 makes the read empty the
        // container.
        pipe.protocol().fallback = 0;
        pipe.handle.read(container, 0);
        EXPECT_TRUE(container.empty());
    };
    check(std::string(50, 'x'));
    check(std::string());
    check(std::vector<unsigned char>(3, 'x'));
    check(std::vector<char>(100, 'x'));
    // Not contiguous: read through a buffer.
    check(std::deque<char>(20, 'x'));
    check(std::list<char>(2, 'x'));
}

TEST(ClientSocketHandle, ReadIntoARangeLeavesTheRestAlone)
{
    Pipe pipe;
    pipe.put("abc");
    std::array<char, 6> array = {{'-', '-', '-', '-', '-', '-'}};
    auto end = pipe.handle.read(boost::make_iterator_range(array.begin(), array.end()));
    EXPECT_EQ(end, array.begin() + 3);
    EXPECT_EQ(std::string(array.begin(), array.end()), "abc---");

    pipe.put("defgh");
    // Three elements for five pending bytes: "def" fills the list and "gh" waits for the string
    // below.
    std::list<char> list(3, '-');
    auto lend = pipe.handle.read(boost::make_iterator_range(list.begin(), list.end()));
    EXPECT_EQ(lend, list.end());
    EXPECT_EQ(std::string(list.begin(), list.end()), "def");

    std::string s(5, '-');
    auto send = pipe.handle.read(boost::make_iterator_range(s.begin(), s.end()));
    EXPECT_EQ(send, s.begin() + 2);
    EXPECT_EQ(s, "gh---");

    // An empty range reads nothing and stays valid.
    std::vector<char> none;
    EXPECT_EQ(pipe.handle.read(boost::make_iterator_range(none.begin(), none.end())),
              none.end());
}

TEST(ClientSocketHandle, ReadIntoBytes)
{
    Pipe pipe;
    pipe.put("hello");
    char buffer[16];
    // The size of the range acts as the limit, so "lo" stays pending for the next call.
    EXPECT_EQ(pipe.handle.read(buffer, buffer + 3), buffer + 3);
    EXPECT_EQ(std::string(buffer, 3), "hel");
    EXPECT_EQ(pipe.handle.read(buffer, buffer + sizeof(buffer)), buffer + 2);
    EXPECT_EQ(std::string(buffer, 2), "lo");
    // Nothing pending on a non-blocking descriptor: EAGAIN counts as 0.
    EXPECT_EQ(pipe.handle.read(buffer, buffer + sizeof(buffer)), buffer);
}

TEST(ClientSocketHandle, NothingPendingReadsNothing)
{
    Pipe pipe;
    EXPECT_EQ(pipe.handle.read(), "");
    EXPECT_EQ(pipe.handle.read(0), "");
    std::vector<char> v(10);
    pipe.handle.read(v, 0);
    EXPECT_TRUE(v.empty());
    // A non-blocking handle never waits for the protocol.
    pipe.protocol().fallback = 0;
    // Drops the count of the three reads above, so that the check below sees one read alone.
    pipe.protocol().asked = 0;
    EXPECT_EQ(pipe.handle.read(), "");
    EXPECT_EQ(pipe.protocol().asked, 1u);
}

TEST(ClientSocketHandle, BlockingHandleAsksAgainOnceReadable)
{
    {
        Pipe pipe(true);
        pipe.put("pending");
        // The first answer 0 makes the blocking handle wait until the descriptor is readable,
        // which it already is, and ask once more; the 3 then limits the read to "pen".
        pipe.protocol().script = {0, 3};
        EXPECT_EQ(pipe.handle.read(), "pen");
        EXPECT_EQ(pipe.protocol().asked, 2u);
    }
    {
        Pipe pipe(true);
        pipe.put("pending");
        // A second 0 is final: the read returns empty after two questions instead of looping. The
        // script is then used up, so the next read gets `fallback` and all 7 bytes.
        pipe.protocol().script = {0, 0};
        EXPECT_EQ(pipe.handle.read(), "");
        EXPECT_EQ(pipe.protocol().asked, 2u);
        // The pending bytes are still there.
        EXPECT_EQ(pipe.handle.read(), "pending");
    }
    {
        // Nothing pending yet: the read waits until a writer comes.
        Pipe pipe(true);
        pipe.protocol().script = {0};
        pid_t tid = ::syscall(SYS_gettid);
        // The lambda copies this number. Naming pipe.writer inside it would capture a copy of the
        // whole Pipe, whose destructor closes the descriptor.
        int writer = pipe.writer;
        std::thread late([=] {
            waitSleeping(tid);
            ASSERT_EQ(::write(writer, "late", 4), 4);
        });
        EXPECT_EQ(pipe.handle.read(), "late");
        // Joined while the pipe still exists, as its destructor closes the descriptor the thread
        // writes to.
        late.join();
    }
}

TEST(ClientSocketHandle, InterruptedReadIsRepeated)
{
    Pipe pipe(true);
    int writer = pipe.writer;
    std::string data;
    {
        // Lives in an inner block, so the helper is joined and the old handler restored before the
        // results are checked.
        Interrupter interrupt([=] { ASSERT_EQ(::write(writer, "after", 5), 5); });
        EXPECT_NO_THROW(data = pipe.handle.read());
    }
    EXPECT_EQ(signalsSeen, 1);
    EXPECT_EQ(data, "after");
}

TEST(ClientSocketHandle, InterruptedReadfromIsRepeated)
{
    UdpHandle a;
    UdpHandle b;
    a.bind(loopback());
    b.bind(loopback());
    // Fetched up front because the kernel chose the port, and the helper thread needs an address
    // of its own to send to.
    GenericSockAddr const to = b.local();
    b.blocking(true);
    int sender = a.fd();
    std::pair<std::string, GenericSockAddr> got;
    {
        Interrupter interrupt([=] {
            ASSERT_EQ(::sendto(sender, "after", 5, 0, to.sockaddr_p(), to.sockaddr_len()), 5);
        });
        EXPECT_NO_THROW(got = b.readfrom());
    }
    EXPECT_EQ(signalsSeen, 1);
    EXPECT_EQ(got.first, "after");
    EXPECT_TRUE(sameAddress(got.second, a.local()));
}

TEST(ClientSocketHandle, InterruptedWriteIsRepeated)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
    // The pipe is filled to exactly its capacity, so the next write finds no room at all.
    int size = ::fcntl(fds[1], F_GETPIPE_SZ);
    std::vector<char> fill(size, 'f');
    ASSERT_EQ(::write(fds[1], fill.data(), fill.size()), size);

    PipeHandle h(PipeHandle::Uninitialized);
    h.protocol().body().fd(fds[1]);
    char const data[] = "more";
    // Full: nothing written and no error while non-blocking.
    EXPECT_EQ(h.write(data, data + 4), data);

    // Affects the write end only; the two ends have separate status flags and the read end stays
    // non-blocking.
    h.blocking(true);
    char const * end = nullptr;
    {
        int reader = fds[0];
        Interrupter interrupt([=] {
            // Drains the full capacity, so the repeated write has room and "more" is all that is
            // left to read back.
            std::vector<char> drain(size);
            ASSERT_EQ(::read(reader, drain.data(), drain.size()), size);
        });
        EXPECT_NO_THROW(end = h.write(data, data + 4));
    }
    EXPECT_EQ(signalsSeen, 1);
    EXPECT_EQ(end, data + 4);
    char back[4];
    EXPECT_EQ(::read(fds[0], back, 4), 4);
    EXPECT_EQ(std::string(back, 4), "more");
    ::close(fds[0]);
}

TEST(ClientSocketHandle, FailedReadThrowsAndLeavesTheContainerPrepared)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    PipeHandle h(PipeHandle::Uninitialized);
    // The size the string is given before the read. It keeps these 12 elements when the read
    // throws, as checked at the end.
    const_cast<PipeProtocol &>(h.protocol()).fallback = 12;
    // Reading the write end fails with EBADF.
    h.protocol().body().fd(fds[1]);
    std::string s = "abc";
    try {
        h.read(s, 0);
        ADD_FAILURE() << "read of a write end succeeded";
    }
    catch (SystemException const & ex) {
        EXPECT_EQ(ex.err, EBADF);
        EXPECT_EQ(ex.where, nullptr);
    }
    EXPECT_EQ(s.size(), 12u);
    ::close(fds[0]);
}

TEST(ClientSocketHandle, EveryOperationOfAnAddressedSocket)
{
    UdpHandle a;
    UdpHandle b;
    ASSERT_TRUE(a);
    EXPECT_FALSE(a.blocking());
    a.bind(loopback());
    b.bind(loopback());
    GenericSockAddr aAddr = a.local();
    GenericSockAddr bAddr;
    b.local(bAddr);
    EXPECT_EQ(aAddr.sockaddr_p()->sa_family, AF_INET);
    EXPECT_NE(reinterpret_cast<sockaddr_in *>(aAddr.sockaddr_p())->sin_port, 0);
    EXPECT_EQ(aAddr.sockaddr_len(), sizeof(sockaddr_in));

    char const hello[] = "hello";
    EXPECT_EQ(a.writeto(bAddr, hello, hello + 5), hello + 5);
    // b does not block, so reading before the datagram has arrived would give an empty result.
    b.waitReadable();
    std::pair<std::string, GenericSockAddr> got = b.readfrom();
    EXPECT_EQ(got.first, "hello");
    EXPECT_TRUE(sameAddress(got.second, aAddr));

    EXPECT_EQ(a.writeto(bAddr, hello, hello + 5), hello + 5);
    b.waitReadable();
    char buffer[8];
    GenericSockAddr from;
    EXPECT_EQ(b.readfrom(buffer, buffer + sizeof(buffer), from), buffer + 5);
    EXPECT_TRUE(sameAddress(from, aAddr));
    EXPECT_EQ(b.readfrom(2).first, "");

    // Connecting a datagram socket fixes its destination, which is what lets write() below work
    // without an address.
    a.connect(bAddr);
    EXPECT_TRUE(sameAddress(a.peer(), bAddr));
    GenericSockAddr peer;
    a.peer(peer);
    EXPECT_TRUE(sameAddress(peer, bAddr));
    EXPECT_EQ(a.write(hello, hello + 3), hello + 3);
    b.waitReadable();
    EXPECT_EQ(b.read(), "hel");

    // Linux doubles what it is given, for its bookkeeping.
    a.rcvbuf(8192);
    EXPECT_GE(a.rcvbuf(), 8192u);
    a.sndbuf(8192);
    EXPECT_GE(a.sndbuf(), 8192u);

    // b was bound but not connected, so it has no peer to report.
    EXPECT_THROW(b.peer(), SystemException);
}

TEST(ClientSocketHandle, ProtocolHandleCreationOpensOrLeavesNothing)
{
    UdpHandle opened;
    EXPECT_TRUE(opened.valid());
    EXPECT_NE(opened.fd(), -1);

    UdpHandle uninitialized(UdpHandle::Uninitialized);
    EXPECT_EQ(uninitialized.fd(), -1);

    try {
        ProtocolClientSocketHandle<FailingProtocol> failing;
        ADD_FAILURE() << "init_client failure not passed on";
    }
    catch (SystemException const & ex) {
        EXPECT_EQ(ex.err, ENOENT);
    }
    // The exception left no protocol object behind, although the handle's construction had already
    // created one.
    EXPECT_EQ(FailingProtocol::instances, 0);
}

namespace {

template <class Policy>
class ServerHandle : public SocketHandle<Policy>
{
public:
    // Takes ownership of the protocol. The `true` makes this a server handle, which the client
    // casts have to refuse.
    explicit ServerHandle(SocketProtocol * protocol)
        : SocketHandle<Policy>(std::unique_ptr<SocketProtocol>(protocol), true)
    {}
};

} // namespace

TEST(ClientSocketHandle, Casts)
{
    PipeHandle h(PipeHandle::Uninitialized);
    // The copy shares the body with h, which is why the casts below can lead back to the same
    // protocol object.
    FileHandle plain = h;

    ClientSocketHandle<PipePolicy> client = ClientSocketHandle<PipePolicy>::cast_dynamic(plain);
    PipeHandle back = PipeHandle::cast_dynamic(client);
    EXPECT_EQ(&back.protocol(), &h.protocol());
    EXPECT_EQ(&PipeHandle::cast_static(plain).protocol(), &h.protocol());
    EXPECT_EQ(ClientSocketHandle<PipePolicy>::cast_static(plain).fd(), h.fd());

    // Same policy, other protocol class.
    EXPECT_THROW(ProtocolClientSocketHandle<FailingProtocol>::cast_dynamic(plain), std::bad_cast);
    // Other policy.
    EXPECT_THROW(ClientSocketHandle<UdpPolicy>::cast_dynamic(plain), std::bad_cast);
    EXPECT_THROW(UdpHandle::cast_dynamic(plain), std::bad_cast);

    // Policy and protocol class both match the client types, so the server flag alone is what
    // makes the client casts throw.
    ServerHandle<PipePolicy> server(new PipeProtocol());
    EXPECT_NO_THROW(SocketHandle<PipePolicy>::cast_dynamic(server));
    EXPECT_THROW(ClientSocketHandle<PipePolicy>::cast_dynamic(server), std::bad_cast);
    EXPECT_THROW(PipeHandle::cast_dynamic(server), std::bad_cast);
}

TEST(ClientSocketHandleDeathTest, ProtocolOfAnotherClassAborts)
{
    VELK_REQUIRE_ASSERTIONS();
    PipeHandle h(PipeHandle::Uninitialized);
    // The static cast does not check the protocol class; the mismatch comes to light only when
    // protocol() is called.
    ProtocolClientSocketHandle<FailingProtocol> wrong =
        ProtocolClientSocketHandle<FailingProtocol>::cast_static(h);
    VELK_EXPECT_ASSERT_FAILS(wrong.protocol(), "dynamic_cast<SProtocol const \\*>");
}

TEST(ClientSocketHandle, StateIsTheBodysState)
{
    PipeHandle h(PipeHandle::Uninitialized);
    std::string dump = h.dumpState();
    EXPECT_NE(dump.find("socket.protocol: (anonymous namespace)::PipeProtocol\n"),
              std::string::npos);
    // A second handle on the same body, which accounts for the reference count of 2 below.
    SocketHandle<PipePolicy> base = h;
    EXPECT_EQ(h.dumpState(), base.dumpState());
    EXPECT_NE(h.dumpState().find("file.refcount: 2\n"), std::string::npos);
}
