// SPDX-License-Identifier: BSD-2-Clause
// kdvb-net: the DVB network interfaces of an adapter (net0), and what
// they receive.
//   kdvb-net add PID [ULE]     NET_ADD_IF for PID (MPE; ULE with "ule"),
//                              prints the interface's name (dvbA_N)
//   kdvb-net remove N          NET_REMOVE_IF of interface N (it must be down)
//   kdvb-net tun NAME [off]    makes a persistent TUN interface (no packet
//                              information), or takes it away
//   kdvb-net capture IFACE FILE
//       Writes the frames IFACE receives to FILE as pcap (Ethernet, or raw
//       IP for an interface without link layer such as TUN), and
//       FILE.ready once it listens. On SIGTERM it ends once it has every
//       frame the interface counted as received meanwhile, so that nothing
//       in flight is lost and no time is waited for.
// The adapter is /dev/dvb/adapter0 (-a N for another).

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <linux/dvb/net.h>
#include <linux/if_ether.h>
#include <net/if_arp.h>
#include <linux/if_packet.h>
#include <linux/if_tun.h>
#include <net/if.h>

namespace {

std::string number = "0";
std::string adapter = "/dev/dvb/adapter0/";

[[noreturn]] void die(std::string const & what)
{
    std::fprintf(stderr, "kdvb-net: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: kdvb-net [-a N] add PID [ule] | remove N | tun NAME [off] | capture IFACE FILE\n");
    std::exit(2);
}

int openNet()
{
    int fd = ::open((adapter + "net0").c_str(), O_RDWR);
    if (fd < 0)
        die(adapter + "net0");
    return fd;
}

unsigned long long received(std::string const & iface)
{
    std::string path = "/sys/class/net/" + iface + "/statistics/rx_packets";
    FILE * f = std::fopen(path.c_str(), "r");
    if (!f)
        die(path);
    unsigned long long n = 0;
    if (std::fscanf(f, "%llu", &n) != 1)
        die(path);
    std::fclose(f);
    return n;
}

volatile sig_atomic_t stopping = 0;

void onTerm(int)
{
    stopping = 1;
}

void put32(FILE * out, std::uint32_t v)
{
    std::fwrite(&v, 4, 1, out);
}

int capture(std::string const & iface, std::string const & file)
{
    struct sigaction sa = {};
    sa.sa_handler = onTerm;
    sigaction(SIGTERM, &sa, nullptr);
    int s = ::socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    if (s < 0)
        die("socket");
    // Room for a whole test stream, should the reader fall behind.
    int size = 64 << 20;
    setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    sockaddr_ll at = {};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_ALL);
    at.sll_ifindex = int(if_nametoindex(iface.c_str()));
    if (at.sll_ifindex == 0)
        die(iface);
    if (::bind(s, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0)
        die("bind");
    ifreq hw = {};
    std::strncpy(hw.ifr_name, iface.c_str(), IFNAMSIZ - 1);
    if (ioctl(s, SIOCGIFHWADDR, &hw) != 0)
        die(iface);
    // pcap's link types: Ethernet, or raw IP.
    std::uint32_t const linkType = hw.ifr_hwaddr.sa_family == ARPHRD_ETHER ? 1 : 101;
    unsigned long long const before = received(iface);
    FILE * out = std::fopen(file.c_str(), "wb");
    if (!out)
        die(file);
    // The pcap file header: version 2.4, Ethernet.
    put32(out, 0xa1b2c3d4);
    std::uint16_t version[2] = {2, 4};
    std::fwrite(version, 2, 2, out);
    put32(out, 0);
    put32(out, 0);
    put32(out, 65535);
    put32(out, linkType);
    std::fclose(std::fopen((file + ".ready").c_str(), "w"));
    unsigned long long frames = 0, expected = ~0ull;
    static unsigned char buf[65536];
    while (frames < expected) {
        if (stopping && expected == ~0ull) {
            expected = received(iface) - before;
            continue;
        }
        pollfd p = {s, POLLIN, 0};
        if (::poll(&p, 1, stopping ? -1 : 100) <= 0)
            continue;
        sockaddr_ll from = {};
        socklen_t len = sizeof from;
        ssize_t n = ::recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            die("recvfrom");
        }
        if (from.sll_pkttype == PACKET_OUTGOING)
            continue;
        timeval now;
        gettimeofday(&now, nullptr);
        put32(out, std::uint32_t(now.tv_sec));
        put32(out, std::uint32_t(now.tv_usec));
        put32(out, std::uint32_t(n));
        put32(out, std::uint32_t(n));
        std::fwrite(buf, 1, std::size_t(n), out);
        ++frames;
    }
    if (std::fclose(out) != 0)
        die(file);
    return 0;
}

} // namespace

int main(int argc, char ** argv)
{
    int i = 1;
    if (argc > 2 && std::strcmp(argv[1], "-a") == 0) {
        number = argv[2];
        adapter = "/dev/dvb/adapter" + number + "/";
        i = 3;
    }
    if (i >= argc)
        usage();
    std::string verb = argv[i];
    if (verb == "add" && (argc == i + 2 || argc == i + 3)) {
        dvb_net_if net = {};
        net.pid = std::uint16_t(std::strtoul(argv[i + 1], nullptr, 0));
        net.feedtype = argc == i + 3 && std::strcmp(argv[i + 2], "ule") == 0
                           ? DVB_NET_FEEDTYPE_ULE : DVB_NET_FEEDTYPE_MPE;
        int fd = openNet();
        if (ioctl(fd, NET_ADD_IF, &net) != 0)
            die("NET_ADD_IF");
        std::printf("dvb%s_%u\n", number.c_str(), net.if_num);
        return 0;
    }
    if (verb == "remove" && argc == i + 2) {
        int fd = openNet();
        if (ioctl(fd, NET_REMOVE_IF, std::strtoul(argv[i + 1], nullptr, 10)) != 0)
            die("NET_REMOVE_IF");
        return 0;
    }
    if (verb == "tun" && (argc == i + 2 || (argc == i + 3 && std::strcmp(argv[i + 2], "off") == 0))) {
        int fd = ::open("/dev/net/tun", O_RDWR);
        if (fd < 0)
            die("/dev/net/tun");
        ifreq ifr = {};
        std::strncpy(ifr.ifr_name, argv[i + 1], IFNAMSIZ - 1);
        ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
        if (ioctl(fd, TUNSETIFF, &ifr) != 0)
            die(argv[i + 1]);
        if (ioctl(fd, TUNSETPERSIST, argc == i + 2 ? 1 : 0) != 0)
            die("TUNSETPERSIST");
        return 0;
    }
    if (verb == "capture" && argc == i + 3)
        return capture(argv[i + 1], argv[i + 2]);
    usage();
}
