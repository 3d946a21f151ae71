// SPDX-License-Identifier: BSD-2-Clause
// The DVB handles on a device: opened read-only and non-blocking, on the
// adapter they are given, and their requests reach the driver as the driver
// takes them. The tests of DVBHandlesOnAdapter run inside the emulator (this
// program runs itself there), on the adapter named by VELK_DVB_ADAPTER;
// without it they are skipped.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <gtest/gtest.h>

#include "Socket/DVBDemuxHandles.hh"
#include "Utils/Exception.hh"
#include "tests/Streams.hh"

using namespace velk;

namespace {

int adapterUnderTest()
{
    char const * a = std::getenv("VELK_DVB_ADAPTER");
    return a ? std::atoi(a) : -1;
}

#define VELK_REQUIRE_ADAPTER()                                                      \
    do {                                                                           \
        if (adapterUnderTest() < 0)                                                \
            GTEST_SKIP() << "runs inside the emulator, see DVBHandles.OnTheEmulatedAdapter"; \
    } while (0)

int errorOf(std::function<void ()> const & call)
{
    try {
        call();
    }
    catch (SystemException const & ex) {
        return ex.err;
    }
    return 0;
}

template <class Handle>
void expectReadOnlyNonBlocking(Handle const & h)
{
    int const flags = ::fcntl(h.fd(), F_GETFL);
    EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
    EXPECT_TRUE(flags & O_NONBLOCK);
    EXPECT_FALSE(h.blocking());
}

} // namespace

TEST(DVBHandlesOnAdapter, OpenReadOnlyAndNonBlockingOnTheGivenAdapter)
{
    VELK_REQUIRE_ADAPTER();
    unsigned const adapter = unsigned(adapterUnderTest());
    DVBDemuxSectionHandle section(adapter, 0u);
    DVBDemuxPESHandle pes(adapter, 0u);
    DVBDvrHandle dvr(adapter, 0u);
    expectReadOnlyNonBlocking(section);
    expectReadOnlyNonBlocking(pes);
    expectReadOnlyNonBlocking(dvr);
    // Nothing is pending: the read returns at once (a blocking one would
    // wait for ever: failed above already).
    if (!dvr.blocking()) {
        EXPECT_EQ(dvr.read(), "");
    }

    // The default constructors keep to adapter 0.
    int const defaultError = adapter == 0 ? 0 : ENOENT;
    EXPECT_EQ(errorOf([] { DVBDemuxSectionHandle h; expectReadOnlyNonBlocking(h); }), defaultError);
    EXPECT_EQ(errorOf([] { DVBDemuxPESHandle h; }), defaultError);
    // A second DVR reader of adapter 0 would be busy; the path is what counts.
    if (adapter != 0) {
        EXPECT_EQ(errorOf([] { DVBDvrHandle h; }), ENOENT);
    }
    // The device number is in the path too.
    EXPECT_EQ(errorOf([=] { DVBDemuxSectionHandle h(adapter, 1u); }), ENOENT);
    EXPECT_EQ(errorOf([=] { DVBDvrHandle h(adapter, 1u); }), ENOENT);
}

TEST(DVBHandlesOnAdapter, StartStopAndTheBufferSizeReachTheDevice)
{
    VELK_REQUIRE_ADAPTER();
    unsigned const adapter = unsigned(adapterUnderTest());
    DVBDemuxSectionHandle section(adapter, 0u);
    DVBDemuxPESHandle pes(adapter, 0u);

    dmx_sct_filter_params sct;
    std::memset(&sct, 0, sizeof(sct));
    sct.pid = 500;
    dmx_pes_filter_params pesFilter;
    std::memset(&pesFilter, 0, sizeof(pesFilter));
    pesFilter.pid = 271;
    pesFilter.input = DMX_IN_FRONTEND;
    pesFilter.output = DMX_OUT_TS_TAP;
    pesFilter.pes_type = DMX_PES_OTHER;
    // Without DMX_IMMEDIATE_START: set, but stopped.
    section.protocol().setSectionFilter(&sct);
    pes.protocol().setPESFilter(&pesFilter);

    struct Filter
    {
        char const * what;
        DVBDemuxProtocol const & protocol;
    } const filters[] = {{"section", section.protocol()}, {"PES", pes.protocol()}};
    for (Filter const & f : filters) {
        SCOPED_TRACE(f.what);
        // A size the device takes only as a size: an address is far beyond
        // what a device allocates.
        EXPECT_EQ(errorOf([&] { f.protocol.setBufferSize(65536); }), 0);
        f.protocol.startFiltering();
        // Started: the size it has is no change, any other is refused.
        EXPECT_EQ(errorOf([&] { f.protocol.setBufferSize(65536); }), 0);
        EXPECT_EQ(errorOf([&] { f.protocol.setBufferSize(32768); }), EBUSY);
        f.protocol.stopFiltering();
        EXPECT_EQ(errorOf([&] { f.protocol.setBufferSize(32768); }), 0);
        EXPECT_EQ(errorOf([&] { f.protocol.setBufferSize(0); }), EINVAL);
    }
}

TEST(DVBHandles, OnTheEmulatedAdapter)
{
    VELK_REQUIRE_EMULATOR();
    std::string self(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", &self[0], self.size());
    ASSERT_GT(n, 0);
    self.resize(std::size_t(n));
    for (char const * adapter : {"0", "2"}) {
        SCOPED_TRACE(adapter);
        dvbemu::test::Result r = dvbemu::test::run(
            {DVBEMU, "-q", "--adapter", adapter, "--", "/usr/bin/env",
             std::string("VELK_DVB_ADAPTER=") + adapter, self,
             "--gtest_filter=DVBHandlesOnAdapter.*"},
            std::chrono::seconds(90));
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("[       OK ] DVBHandlesOnAdapter."), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("SKIPPED"), std::string::npos) << r.out;
    }
}
