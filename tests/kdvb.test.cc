// The programs, the library's DVB handles and the demux itself, on both
// adapters: the emulated one and the kernel's own DVB core (dvb_demux with
// dmxdev) in a virtual machine. One table of cases serves both.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/Adapters.hh"
#include "tests/Streams.hh"

using namespace velk::e2e;
using velk::dvbemu::test::readFile;

namespace {

enum class Run {
    play,        // the stream at an even rate the program keeps up with, then SIGTERM
    interrupt,   // the same, ended by SIGINT
    overflow,    // the program stopped while a burst comes, then more
    noAdapter,   // adapter0 is not there
    otherUser,   // run by a user the devices' modes leave out
    newOwner,    // as play, after chown and chmod of the devices, by a user the new mode lets in
    pcap,        // as play, the datagrams as pcap on standard output, read back by tcpdump
    record,      // as play, the transport-stream packets recorded on standard output
};

struct EndToEndCase
{
    char const * what;
    char const * program;
    Run run;
    std::vector<std::string> stream;  // tsgen's arguments
    std::string options = "";         // the program's
};

// 200 kB/s: a rate both adapters sustain under emulation with the reader
// keeping up, so that nothing may be lost.
char const * const evenRate = "1600k";

// What a program says when it may not open the devices.
/// The error of a program refused its demux device.
std::string permissionDenied(std::string const & program)
{
    return "velk::SystemException: (13) Permission denied\n" + program
        + ": /dev/dvb/adapter0/demux0\n";
}

std::vector<EndToEndCase> const endToEndCases = {
    {"datagrams of many sizes", SECTIONSNIFFER, Run::play,
     {"-n", "12", "--sizes", "1,40,160,1400,4052,300"}},
    {"PID and table-id filtering: packed, other PIDs and tables", SECTIONSNIFFER, Run::play,
     {"--pack", "--noise", "-n", "15"}},
    {"split over numbered sections", SECTIONSNIFFER, Run::play,
     {"--split", "3", "--sizes", "2500,90", "-n", "4"}},
    {"short sections", SECTIONSNIFFER, Run::play,
     {"-n", "8", "--fault", "short:2:9", "--fault", "short:5:11", "--fault", "short:6:16"}},
    {"broken stream", SECTIONSNIFFER, Run::play,
     {"--pack", "--noise", "-n", "16", "--fault", "bad-crc:1", "--fault", "cc-error:4", "--fault",
      "lost-start:9", "--fault", "bad-crc:13"}},
    {"overflow while reading goes on", SECTIONSNIFFER, Run::overflow, overflowStream()},
    {"clean stop on SIGINT, output flushed", SECTIONSNIFFER, Run::interrupt, {"-n", "5"}},
    {"another PID and table id", SECTIONSNIFFER, Run::play,
     {"--noise", "-n", "6", "--pid", "501", "--table-id", "0x3f", "--filter-pid", "501",
      "--filter-table-id", "0x3f"},
     " --pid 501 --table-id 0x3f"},
    {"the datagrams as pcap", SECTIONSNIFFER, Run::pcap,
     {"--noise", "-n", "6", "--sizes", "64,1000,17,1472", "--split", "2", "--src", "10.1.2.3",
      "--dst", "239.9.8.7", "--sport", "40000", "--dport", "5004"},
     " -w -"},
    {"no adapter", SECTIONSNIFFER, Run::noAdapter, {}},
    {"a user who may not open the devices", SECTIONSNIFFER, Run::otherUser, {}},
    {"the devices given another owner and mode", SECTIONSNIFFER, Run::newOwner, {"-n", "4"}},
    {"DVR: only its PID", DVRSNIFFER, Run::play, {"-n", "0", "--dvr-packets", "40"}},
    {"DVR: among sections and noise", DVRSNIFFER, Run::play,
     {"--pack", "--noise", "-n", "20", "--dvr-packets", "300"}},
    {"DVR: clean stop on SIGINT", DVRSNIFFER, Run::interrupt, {"-n", "3", "--dvr-packets", "20"}},
    {"DVR: another PID", DVRSNIFFER, Run::play,
     {"-n", "2", "--dvr-pid", "300", "--dvr-packets", "30", "--filter-dvr-pid", "300"}, " -p 300"},
    {"DVR: the packets recorded as a transport stream", DVRSNIFFER, Run::record,
     {"--pack", "--noise", "-n", "4", "--dvr-packets", "50"}, " -o -"},
    {"DVR: no adapter", DVRSNIFFER, Run::noAdapter, {}},
    {"DVR: a user who may not open the devices", DVRSNIFFER, Run::otherUser, {}},
    // Not here: the adapter taken away under a running program. The kernel
    // refuses to unload a driver whose devices are open (rmmod: EBUSY), so
    // only the emulator can lose its adapter under a reader
    // (StreamFaults.AdapterDisappearingEndsTheProgramWithOneErrorLine).
};

std::string baseName(std::string const & path)
{
    return path.substr(path.rfind('/') + 1);
}

/// The value after `option` among tsgen's arguments.
std::string argument(std::vector<std::string> const & args, std::string const & option)
{
    auto at = std::find(args.begin(), args.end(), option);
    return at != args.end() && at + 1 != args.end() ? *(at + 1) : std::string();
}

/// What `tcpdump -nn` prints of the datagrams of a pcap row's stream, the
/// capture times left out.
std::string expectedUdpLines(std::vector<std::string> const & args)
{
    std::vector<std::string> sizes;
    std::istringstream list(argument(args, "--sizes"));
    for (std::string size; std::getline(list, size, ',');)
        sizes.push_back(size);
    std::string const flow = "IP " + argument(args, "--src") + "." + argument(args, "--sport") +
                             " > " + argument(args, "--dst") + "." + argument(args, "--dport") +
                             ": UDP, length ";
    std::string out;
    for (unsigned long i = 0, n = std::stoul(argument(args, "-n")); i < n; ++i)
        out += flow + sizes[i % sizes.size()] + "\n";
    return out;
}

/// The packets of `pid` in a transport stream, in order.
std::string packetsOf(std::string const & ts, unsigned pid)
{
    std::string out;
    for (std::size_t at = 0; at + 188 <= ts.size(); at += 188)
        if (((unsigned(std::uint8_t(ts[at + 1])) & 0x1F) << 8 | std::uint8_t(ts[at + 2])) == pid)
            out.append(ts, at, 188);
    return out;
}

void runEndToEnd(Adapter & adapter, EndToEndCase const & c)
{
    SCOPED_TRACE(std::string(c.what) + " on " + adapter.name());
    std::string const program = baseName(c.program);
    bool const sections = program == "sectionsniffer";
    TempDir dir;
    if (c.run == Run::noAdapter) {
        Result r = adapter.withoutAdapter(program);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "velk::SystemException: (2) No such file or directory\n" + program
                             + ": /dev/dvb/adapter0/demux0\n");
        return;
    }
    if (c.run == Run::otherUser || c.run == Run::newOwner) {
        // Only root may become another user; the nodes belong to root in
        // the machine, and to the user who runs the emulator.
        if (geteuid() != 0) {
            std::cout << "[ SKIPPED  ] " << c.what << ": needs root\n";
            return;
        }
    }
    if (c.run == Run::otherUser) {
        Result r = adapter.shell("kdvb-as 65534 " + program);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, permissionDenied(program));
        return;
    }
    Stream s = makeStream(dir, c.stream);
    if (c.run == Run::newOwner) {
        // Owner 65534 without any access, others with all: the owner is
        // refused, user 65533 reads the stream. The machine's nodes are
        // given back afterwards, as later rows expect them.
        Result r = adapter.shell(
            "cd /dev/dvb/adapter0; was=$(stat -c '%a %u:%g' demux0); "
            "chown 65534:65534 demux0 dvr0 && chmod 0066 demux0 dvr0 || exit 99; "
            "stat -c '%n %a %u:%g' demux0 dvr0; cd /tmp; "
            "kdvb-as 65534 " + program + "; echo \"status $?\"; "
            "drive play 'kdvb-as 65533 " + program + "' " + adapter.file(s.ts) + " " + evenRate +
            "; s=$?; cd /dev/dvb/adapter0; chmod ${was% *} demux0 dvr0; chown ${was#* } demux0 dvr0; "
            "exit $s");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, permissionDenied(program) + (sections ? s.errors : ""));
        EXPECT_EQ(r.out, "demux0 66 65534:65534\ndvr0 66 65534:65534\nstatus 1\n" +
                             (sections ? s.sections : s.dvr));
        return;
    }
    if (c.run == Run::overflow) {
        splitAtSection(s.ts, 500, 40, dir / "burst.ts", dir / "rest.ts");
        // The kernel's default buffer of 8 KiB, which the burst overflows.
        Result r = adapter.shell("d=$(mktemp -d); drive overflow '" + program + " -B 8k' " +
                                 adapter.file(dir / "burst.ts") + " " +
                                 adapter.file(dir / "rest.ts") +
                                 " $d; s=$?; cat $d/out; cat $d/err >&2; exit $s");
        EXPECT_EQ(r.status, 0) << r.err;
        expectOverflowRun(s, r.out, r.err);
        return;
    }
    Result r = adapter.shell("drive play '" + program + c.options + "' " + adapter.file(s.ts) +
                             " " + evenRate + (c.run == Run::interrupt ? " INT" : ""));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, sections ? s.errors : "");
    if (c.run == Run::record) {
        EXPECT_TRUE(r.out == packetsOf(readFile(s.ts), 271)) << "the recording differs";
        EXPECT_EQ(r.out.size(), 50u * 188);
    } else if (c.run == Run::pcap) {
        std::string const pcap = dir / "got.pcap";
        std::ofstream(pcap, std::ios::binary) << r.out;
        Result dump = tcpdumpWithoutTimes(pcap);
        ASSERT_EQ(dump.status, 0) << "tcpdump (scripts/setup-deps installs it): " << dump.err;
        EXPECT_EQ(dump.out, expectedUdpLines(c.stream));
    } else {
        EXPECT_EQ(r.out, sections ? s.sections : s.dvr);
    }
}

// The library's handles on a device: non-blocking descriptors, start and
// stop, the buffer size passed as it is given, EBUSY for a new size on a
// started filter, EINVAL for PID 0x2000, and close.
void expectDeviceHandles(Adapter & a)
{
    TempDir dir;
    // 30 sections of some 1.4 kB: more than the default 8 KiB buffer holds,
    // less than 64 KiB. The overflow flushes what the buffer held.
    Stream s = makeStream(dir, {"-n", "30", "--sizes", "1400", "--dvr-packets", "0"});
    Result r = a.shell("devicehandles " + a.file(s.ts));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "demux0 non-blocking: 1\n"
                     "dvr0 non-blocking: 1\n"
                     "not started: 0 sections\n"
                     "started, default buffer: 0 sections, EOVERFLOW, 0 sections\n"
                     "new size while started: EBUSY\n"
                     "stopped: 0 sections\n"
                     "new size while stopped: ok\n"
                     "started, 64 KiB buffer: 30 sections\n"
                     "PID 0x2000: EINVAL\n"
                     "close: ok\n");
}

} // namespace

TEST(EndToEnd, BothProgramsOnTheEmulator)
{
    VELK_REQUIRE_ADAPTER(emulator());
    for (auto const & c : endToEndCases)
        runEndToEnd(emulator(), c);
}

TEST(EndToEnd, BothProgramsOnTheKernel)
{
    KernelCase noted;
    VELK_REQUIRE_ADAPTER(kernel());
    for (auto const & c : endToEndCases)
        runEndToEnd(kernel(), c);
}

TEST(DeviceHandles, DoWhatTheySayOnTheEmulator)
{
    VELK_REQUIRE_ADAPTER(emulator());
    expectDeviceHandles(emulator());
}

TEST(DeviceHandles, DoWhatTheySayOnTheKernel)
{
    KernelCase noted;
    VELK_REQUIRE_ADAPTER(kernel());
    expectDeviceHandles(kernel());
}
