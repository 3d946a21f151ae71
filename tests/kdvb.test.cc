// SPDX-License-Identifier: BSD-2-Clause
// The programs, the library's DVB handles and the demux itself, on both
// adapters: the emulated one and the kernel's own DVB core (dvb_demux with
// dmxdev) in a virtual machine. One table of cases serves both.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/Adapters.hh"
#include "tests/Streams.hh"
#include "tools/dvbemu/tests/TestStream.hh"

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
    twoPids,     // as play, with -p 500,501 (271,501 for DVR): each PID's records under its name
    autoPids,    // as play, with -p auto: the MPE PID the stream's PMT announces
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
    {"two PIDs, a filter each", SECTIONSNIFFER, Run::twoPids, {"--noise", "-n", "9"},
     " -p 500,501"},
    // The tables go out long before the data, so that the filters are set
    // when it comes.
    {"the MPE PID from the PAT and the PMTs", SECTIONSNIFFER, Run::autoPids,
     {"-n", "8", "--pid", "600", "--program", "1:0x100:600", "--program", "1:0x100:610:0x0d:6",
      "--program", "2:0x101:700:0x0c", "--program", "3:0x102:800", "--broken-pmt", "3",
      "--psi-repeat", "100", "--filter-pid", "600"},
     " -p auto"},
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
    {"DVR: two PIDs, a tap each", DVRSNIFFER, Run::twoPids,
     {"--noise", "-n", "6", "--dvr-packets", "30"}, " -p 271,501"},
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
    if (c.run == Run::autoPids) {
        // The filters are read in no fixed order.
        std::multiset<std::string> err;
        std::istringstream lines(r.err);
        for (std::string line; std::getline(lines, line);)
            err.insert(line);
        EXPECT_EQ(err, (std::multiset<std::string>{
                           "sectionsniffer: program 1: MPE on PID 600 (0x258)",
                           "sectionsniffer: program 2: MPE on PID 700 (0x2bc)",
                           "sectionsniffer: PMT on PID 258 (0x102) does not parse, ignored"}));
        EXPECT_EQ(recordsByPid(r.out), (std::map<long, std::string>{{600, s.sections}}));
        return;
    }
    EXPECT_EQ(r.err, sections ? s.errors : "");
    if (c.run == Run::record) {
        EXPECT_TRUE(r.out == packetsOf(readFile(s.ts), 271)) << "the recording differs";
        EXPECT_EQ(r.out.size(), 50u * 188);
    } else if (c.run == Run::twoPids) {
        std::vector<std::string> other = c.stream;
        other.insert(other.end(), {"--filter-pid", "501", "--filter-dvr-pid", "501"});
        TempDir otherDir;
        Stream const s501 = makeStream(otherDir, other);
        std::map<long, std::string> const expected = sections
            ? std::map<long, std::string>{{500, s.sections}, {501, s501.sections}}
            : std::map<long, std::string>{{271, s.dvr}, {501, s501.dvr}};
        EXPECT_EQ(recordsByPid(r.out), expected);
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

namespace {

// Runs `command` (its output to standard error) while kdvb-net captures
// what `iface` receives, and writes the capture (pcap) on standard output.
std::string captureWhile(std::string const & iface, std::string const & command)
{
    return "d=$(mktemp -d); kdvb-net capture " + iface + " $d/got.pcap & c=$!; "
           "until [ -e $d/got.pcap.ready ]; do kill -0 $c || exit 98; sleep 0.01; done; " +
           command + " >&2; s=$?; kill -TERM $c; wait $c || s=97; cat $d/got.pcap; ";
}

std::string const noIpv6 = "echo 1 >/proc/sys/net/ipv6/conf/default/disable_ipv6; ";

// The kernel's network interface for PID 500 (dvb_net, as `dvbnet -p 500`
// makes it), promiscuous so that every MAC address passes, with `stream`
// played into it a packet per write, so that the backlog of received
// frames stays short; then it is taken away again.
std::string dvbNetCapture(std::string const & stream)
{
    return noIpv6 +
           "i=$(kdvb-net add 500) && ip link set $i address 02:00:00:00:00:01 && "
           "ip link set $i promisc on && ip link set $i up || exit 99; "
           // The interface restarts its filter from a work item; wait for it.
           "echo 1 >/sys/module/kdvb/parameters/settle; " +
           captureWhile("$i", "kdvb-feed -r 100M " + stream) +
           "ip link set $i down; kdvb-net remove 0; exit $s";
}

// sectionsniffer --tun on a TUN interface that is there already.
std::string tunCapture(std::string const & stream)
{
    return noIpv6 + "kdvb-net tun velk0 && ip link set velk0 up || exit 99; " +
           captureWhile("velk0", "drive play 'sectionsniffer -q --tun velk0' " + stream + " " +
                                     evenRate) +
           "kdvb-net tun velk0 off; exit $s";
}

/// tcpdump's decoding of a pcap, every datagram's bytes in hex, no times.
Result decoded(TempDir const & dir, std::string const & pcap)
{
    std::string const file = dir / "decoded.pcap";
    std::ofstream(file, std::ios::binary) << pcap;
    return velk::dvbemu::test::run({"tcpdump", "-nn", "-t", "-x", "-r", file});
}

struct NetCase
{
    char const * what;
    std::vector<std::string> stream;  // tsgen's arguments; empty: tests/data/demo.ts
    // The kernel drops a datagram split over sections (last_section_number > 0).
    bool kernelDropsAll = false;
};

using velk::dvbemu::test::Bytes;

// An IPv4/UDP datagram of `size` payload bytes (checksums 0: tcpdump does
// not check them unless asked).
Bytes udpDatagram(std::uint8_t seed, std::size_t size)
{
    std::size_t const total = 28 + size;
    Bytes d = {0x45, 0, std::uint8_t(total >> 8), std::uint8_t(total), 0, seed, 0x40, 0, 64, 17, 0, 0,
               10, 9, 8, 7, 239, 7, 8, 9, 0x9c, 0x40, 0x13, 0x88,
               std::uint8_t((size + 8) >> 8), std::uint8_t(size + 8), 0, 0};
    for (std::size_t i = 0; i < size; ++i)
        d.push_back(std::uint8_t(seed + i));
    return d;
}

// An ARP request, as an LLC/SNAP header may announce it.
Bytes const arpRequest = {0, 1, 8, 0, 6, 4, 0, 1, 2, 0, 0, 0, 0, 1, 10, 0, 0, 1,
                          0, 0, 0, 0, 0, 0, 10, 0, 0, 2};

Bytes llcSnap(std::uint8_t oui, std::uint16_t etherType, Bytes const & payload)
{
    Bytes out = {0xAA, 0xAA, 0x03, 0, 0, oui, std::uint8_t(etherType >> 8), std::uint8_t(etherType)};
    out.reserve(out.size() + payload.size());  // spares GCC 12 -O3 a false array-bounds warning
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// An MPE datagram section for MAC 01:00:5e:07:08:09 carrying `payload`;
// `flags` go into byte 5 (scrambling control bits 0x3c, LLC_SNAP_flag
// 0x02, current_next_indicator 0x01).
Bytes mpeSection(Bytes const & payload, std::uint8_t flags = 0x01)
{
    Bytes body = {0x09, 0x08, std::uint8_t(0xC0 | flags), 0, 0, 0x07, 0x5e, 0x00, 0x01};
    body.reserve(body.size() + payload.size());  // as above
    body.insert(body.end(), payload.begin(), payload.end());
    return velk::dvbemu::test::section(0x3E, body);
}

/// A pcap file of `frames` with link type `linkType` (1 Ethernet, 101 raw IP).
std::string pcapOf(std::vector<Bytes> const & frames, std::uint32_t linkType)
{
    std::string out;
    auto put32 = [&](std::uint32_t v) { out.append(reinterpret_cast<char const *>(&v), 4); };
    put32(0xa1b2c3d4);
    put32(2 | 4u << 16);
    put32(0), put32(0), put32(65535), put32(linkType);
    for (Bytes const & f : frames) {
        put32(0), put32(0), put32(std::uint32_t(f.size())), put32(std::uint32_t(f.size()));
        out.append(f.begin(), f.end());
    }
    return out;
}

/// The Ethernet frame the kernel makes of a datagram for 01:00:5e:07:08:09.
Bytes ethernet(std::uint16_t etherType, Bytes const & payload)
{
    Bytes f = {0x01, 0x00, 0x5e, 0x07, 0x08, 0x09, 0, 0, 0, 0, 0, 0,
               std::uint8_t(etherType >> 8), std::uint8_t(etherType)};
    f.reserve(f.size() + payload.size());  // as above
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

std::vector<NetCase> const netCases = {
    {"the bundled capture: packed, noise, a bad CRC", {}},
    {"datagrams of many sizes", {"-n", "8", "--sizes", "1,17,64,1000,1472,4052", "--noise"}},
    {"datagrams split over numbered sections", {"-n", "4", "--split", "2", "--sizes", "100,3000"},
     true},
};

} // namespace

// The kernel's own MPE decapsulation to a network interface (dvb_net)
// against sectionsniffer's pcap and TUN outputs of the same stream: the
// same datagrams in the same order, where tools/README.md lists no
// difference.
TEST(DvbNet, TheKernelsInterfaceGetsWhatSectionsnifferWrites)
{
    KernelCase noted;
    VELK_REQUIRE_ADAPTER(kernel());
    for (auto const & c : netCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string ts = std::string(FIXTURES) + "/demo.ts";
        if (!c.stream.empty())
            ts = makeStream(dir, c.stream).ts;
        std::string const stream = kernel().file(ts);
        Result sniffed = kernel().shell("drive play 'sectionsniffer -w -' " + stream + " " + evenRate);
        ASSERT_EQ(sniffed.status, 0) << sniffed.err;
        Result net = kernel().shell(dvbNetCapture(stream));
        ASSERT_EQ(net.status, 0) << net.err;
        Result tun = kernel().shell(tunCapture(stream));
        ASSERT_EQ(tun.status, 0) << tun.err;
        Result want = decoded(dir, sniffed.out);
        ASSERT_EQ(want.status, 0) << "tcpdump (scripts/setup-deps installs it): " << want.err;
        EXPECT_NE(want.out, "") << "sectionsniffer wrote no datagram";
        EXPECT_EQ(decoded(dir, tun.out).out, want.out) << "sectionsniffer --tun";
        EXPECT_EQ(decoded(dir, net.out).out, c.kernelDropsAll ? "" : want.out) << "dvb_net";
    }

    // Where the kernel goes its own way: LLC/SNAP with another OUI than
    // 00-00-00 and scrambled sections are dropped, an LLC/SNAP EtherType
    // other than IP passes as a frame; the sniffers keep the first two and
    // cannot write the third.
    Bytes const a = udpDatagram(1, 20), b = udpDatagram(2, 30), c = udpDatagram(3, 40),
                d = udpDatagram(4, 50), f = udpDatagram(5, 60);
    SCOPED_TRACE("LLC/SNAP and scrambling");
    TempDir dir;
    std::string const ts = dir / "llc.ts";
    Bytes const stream = velk::dvbemu::test::Packetizer(500).packets(
        {mpeSection(a), mpeSection(llcSnap(0, 0x0800, b), 0x03), mpeSection(llcSnap(1, 0x0800, c), 0x03),
         mpeSection(d, 0x11), mpeSection(llcSnap(0, 0x0806, arpRequest), 0x03), mpeSection(f)});
    std::ofstream(ts, std::ios::binary).write(reinterpret_cast<char const *>(stream.data()),
                                              std::streamsize(stream.size()));
    std::string const file = kernel().file(ts);
    Result sniffed = kernel().shell("drive play 'sectionsniffer -w -' " + file + " " + evenRate);
    ASSERT_EQ(sniffed.status, 0) << sniffed.err;
    Result net = kernel().shell(dvbNetCapture(file));
    ASSERT_EQ(net.status, 0) << net.err;
    EXPECT_EQ(decoded(dir, sniffed.out).out, decoded(dir, pcapOf({a, b, c, d, f}, 101)).out)
        << "sectionsniffer -w";
    EXPECT_EQ(decoded(dir, net.out).out,
              decoded(dir, pcapOf({ethernet(0x0800, a), ethernet(0x0800, b),
                                   ethernet(0x0806, arpRequest), ethernet(0x0800, f)}, 1)).out)
        << "dvb_net";
}
