// SPDX-License-Identifier: BSD-2-Clause
#include "Socket/DVBDemuxHandles.hh"

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <sys/stat.h>
#include <typeinfo>
#include <unistd.h>
#include <gtest/gtest.h>

#include "Utils/Exception.hh"
#include "Utils/TypeInfo.hh"

using namespace velk;

// The kernel's request numbers and records are the ones the devices speak.
static_assert(DMX_START == 0x6f29, "");
static_assert(DMX_STOP == 0x6f2a, "");
// The request number encodes the record size: 0x3c is 60, the size of dmx_sct_filter_params
// asserted below. In the PES request 0x14 is 20, so a change of either record would also change
// its request.
static_assert(DMX_SET_FILTER == 0x403c6f2b, "");
static_assert(DMX_SET_PES_FILTER == 0x40146f2c, "");
static_assert(DMX_SET_BUFFER_SIZE == 0x6f2d, "");

static_assert(sizeof(dmx_sct_filter_params) == 60, "");
static_assert(offsetof(dmx_sct_filter_params, pid) == 0, "");
static_assert(offsetof(dmx_sct_filter_params, filter.filter) == 2, "");
static_assert(offsetof(dmx_sct_filter_params, filter.mask) == 18, "");
static_assert(offsetof(dmx_sct_filter_params, filter.mode) == 34, "");
// The three 16-byte arrays end at offset 50; two bytes of padding bring the 4-byte timeout to 52.
static_assert(offsetof(dmx_sct_filter_params, timeout) == 52, "");
static_assert(offsetof(dmx_sct_filter_params, flags) == 56, "");
static_assert(DMX_CHECK_CRC == 1 && DMX_ONESHOT == 2 && DMX_IMMEDIATE_START == 4, "");

static_assert(sizeof(dmx_pes_filter_params) == 20, "");
static_assert(offsetof(dmx_pes_filter_params, pid) == 0, "");
// The pid takes two bytes, and two more pad the enum that follows to offset 4.
static_assert(offsetof(dmx_pes_filter_params, input) == 4, "");
static_assert(offsetof(dmx_pes_filter_params, output) == 8, "");
static_assert(offsetof(dmx_pes_filter_params, pes_type) == 12, "");
static_assert(offsetof(dmx_pes_filter_params, flags) == 16, "");
static_assert(DMX_IN_FRONTEND == 0 && DMX_IN_DVR == 1, "");
static_assert(DMX_OUT_DECODER == 0 && DMX_OUT_TAP == 1 && DMX_OUT_TS_TAP == 2, "");
static_assert(DMX_PES_AUDIO0 == 0 && DMX_PES_VIDEO0 == 1 && DMX_PES_PCR0 == 4, "");
// The stream types come in four groups of five, so the PCR of group 3 is 3 * 5 + 4 = 19 and
// DMX_PES_OTHER follows at 20.
static_assert(DMX_PES_AUDIO1 == 5 && DMX_PES_PCR3 == 19 && DMX_PES_OTHER == 20, "");

namespace {

bool isOpen(int fd)
{
    // F_GETFD changes nothing and fails on a closed descriptor. The answer holds only until the
    // number is given out again.
    return ::fcntl(fd, F_GETFD) != -1;
}

bool adapterPresent()
{
    struct stat st;
    return ::stat("/dev/dvb/adapter0", &st) == 0;
}

// Gives an unopened handle a descriptor that is no DVB device.
template <class Handle>
int installNull(Handle & handle)
{
    // Opened non-blocking, which the close test relies on when it expects blocking() to be false.
    int fd = ::open("/dev/null", O_RDONLY | O_NONBLOCK);
    // From here on the handle's body closes the descriptor; the number is returned only so that a
    // test can check that it did.
    handle.protocol().body().fd(fd);
    return fd;
}

// Takes a plain function pointer, so only lambdas without captures fit. A result of 0 means that
// nothing was thrown.
int errorOf(void (*call)())
{
    try {
        call();
    }
    catch (SystemException const & ex) {
        EXPECT_EQ(ex.where, nullptr);
        return ex.err;
    }
    return 0;
}

} // namespace

TEST(DVBDemuxHandles, ReadSizesAreFixed)
{
    // Uninitialized handles open no device, so this check runs on machines without DVB hardware.
    DVBDemuxSectionHandle section(DVBDemuxSectionHandle::Uninitialized);
    DVBDemuxPESHandle pes(DVBDemuxPESHandle::Uninitialized);
    DVBDvrHandle dvr(DVBDvrHandle::Uninitialized);
    EXPECT_EQ(section.protocol().available(), 4096u);
    EXPECT_EQ(pes.protocol().available(), 4096u);
    EXPECT_EQ(dvr.protocol().available(), 188u);
    EXPECT_FALSE(section.protocol().eof());
    EXPECT_FALSE(dvr.eof());
}

TEST(DVBDemuxHandles, StateNamesProtocolAndPolicy)
{
    DVBDemuxSectionHandle section(DVBDemuxSectionHandle::Uninitialized);
    SocketStateMap map;
    section.state(map);
    EXPECT_EQ(map["socket.protocol"], "velk::DVBDemuxSectionProtocol");
    EXPECT_EQ(map["socket.policy"],
              "velk::SocketPolicy<velk::NoAddressingPolicy, velk::DatagramFramingPolicy, "
              "velk::UnconnectedCommunicationPolicy, velk::ReadablePolicy, "
              "velk::NotWriteablePolicy, velk::SocketBufferingPolicy>");
    // The literal above pins the printed name, and this line ties it to the typedef that the
    // protocols use.
    EXPECT_EQ(map["socket.policy"], prettyName(typeid(DVBSocketPolicy)));
    EXPECT_EQ(map["socket.server"], "false");
    EXPECT_NE(DVBDvrHandle(DVBDvrHandle::Uninitialized).dumpState().find(
                  "socket.protocol: velk::DVBDvrProtocol\n"),
              std::string::npos);
}

TEST(DVBDemuxHandles, CloneIsOfTheSameClassAndUnattached)
{
    DVBDemuxSectionHandle section(DVBDemuxSectionHandle::Uninitialized);
    DVBDemuxPESHandle pes(DVBDemuxPESHandle::Uninitialized);
    DVBDvrHandle dvr(DVBDvrHandle::Uninitialized);
    // Borrowed pointers, good as long as the three handles above live.
    SocketProtocol const * protocols[] = {&section.protocol(), &pes.protocol(), &dvr.protocol()};
    for (SocketProtocol const * p : protocols) {
        std::unique_ptr<SocketProtocol> clone = p->clone();
        // Compares the dynamic classes, so a clone() that built one of the other protocols would
        // be caught.
        EXPECT_EQ(typeid(*clone), typeid(*p));
        EXPECT_EQ(typeid(clone->policy()), typeid(DVBSocketPolicy));
#ifndef NDEBUG
        // Reaching for the body of an unattached clone trips an assertion. With NDEBUG assertions
        // are compiled out, so the check is left out as well.
        EXPECT_DEATH(clone->body(), "body_");
#endif
    }
}

TEST(DVBDemuxHandles, WithoutAdapterNothingOpens)
{
    // With an adapter present the opens could succeed or fail with another error, so ENOENT could
    // not be expected.
    if (adapterPresent())
        GTEST_SKIP() << "a DVB adapter is present";
    EXPECT_EQ(errorOf([] { DVBDemuxSectionHandle h; }), ENOENT);
    EXPECT_EQ(errorOf([] { DVBDemuxPESHandle h; }), ENOENT);
    EXPECT_EQ(errorOf([] { DVBDvrHandle h; }), ENOENT);
}

TEST(DVBDemuxHandles, RejectedRequestsCarryTheDriversError)
{
    DVBDemuxSectionHandle section(DVBDemuxSectionHandle::Uninitialized);
    DVBDemuxPESHandle pes(DVBDemuxPESHandle::Uninitialized);
    installNull(section);
    installNull(pes);
    // The content of the zeroed records does not matter, because the requests are turned down by
    // the device itself.
    dmx_sct_filter_params sct = {};
    dmx_pes_filter_params pesFilter = {};

    struct Case {
        char const * what;
        std::function<void ()> call;
    } const cases[] = {
        {"setSectionFilter", [&] { section.protocol().setSectionFilter(&sct); }},
        {"setPESFilter", [&] { pes.protocol().setPESFilter(&pesFilter); }},
        {"setBufferSize", [&] { pes.protocol().setBufferSize(1 << 20); }},
        {"startFiltering", [&] { section.protocol().startFiltering(); }},
        {"stopFiltering", [&] { pes.protocol().stopFiltering(); }},
    };
    for (auto const & c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.call();
            // Does not throw, so the remaining requests are still tried after a failure.
            ADD_FAILURE() << "no error";
        }
        catch (SystemException const & ex) {
            // /dev/null knows no DVB request.
            EXPECT_EQ(ex.err, ENOTTY);
        }
    }
}

TEST(DVBDemuxHandles, CloseClosesTheDevice)
{
    DVBDvrHandle dvr(DVBDvrHandle::Uninitialized);
    int fd = installNull(dvr);
    ASSERT_TRUE(dvr.valid());
    EXPECT_FALSE(dvr.blocking());
    // A device is no socket: its close needs no shutdown and succeeds.
    EXPECT_NO_THROW(dvr.close());
    EXPECT_FALSE(dvr.valid());
    EXPECT_FALSE(isOpen(fd));

    DVBDemuxSectionHandle section(DVBDemuxSectionHandle::Uninitialized);
    // The first descriptor has been closed and checked by now, so the variable can be used again,
    // even if the kernel hands out the same number.
    fd = installNull(section);
    // terminate() has to release the descriptor just as close() does.
    section.terminate();
    EXPECT_FALSE(isOpen(fd));
}

TEST(DVBDemuxHandles, DvrReadOfNothingPendingIsEmpty)
{
    DVBDvrHandle dvr(DVBDvrHandle::Uninitialized);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
    // A pipe takes the place of the device: it starts empty and can be filled with a known number
    // of bytes.
    dvr.protocol().body().fd(fds[0]);
    EXPECT_EQ(dvr.read(), "");
    // Longer than one 188-byte packet, so the first read is cut at 188 and the second gets the
    // remaining 300 - 188 = 112.
    std::string packet(300, 'p');
    ASSERT_EQ(::write(fds[1], packet.data(), packet.size()), 300);
    EXPECT_EQ(dvr.read().size(), 188u);
    EXPECT_EQ(dvr.read().size(), 112u);
    ::close(fds[1]);
}
