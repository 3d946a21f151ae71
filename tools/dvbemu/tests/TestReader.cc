// SPDX-License-Identifier: BSD-2-Clause
// A minimal DVB reader for the emulator's tests, independent of velk:
//   TestReader section PID TABLE_ID [DELAY_MS [READS]]   section filter with CRC check
//   TestReader dvr PID [DELAY_MS [READS]]                TS tap to dvr0
// Prints the size of every read, "EOVERFLOW" for a lost-data read, and
// "stopped" when SIGTERM or SIGINT ends it (status 0). After READS reads it
// sends itself SIGINT, as a user stopping it would. Any other failure: one
// line on standard error, status 1.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <linux/dvb/dmx.h>

namespace {

[[noreturn]] void die(char const * what)
{
    std::fprintf(stderr, "TestReader: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

} // namespace

int main(int argc, char ** argv)
{
    if (argc < 3)
        return 2;
    std::string mode = argv[1];
    unsigned pid = unsigned(std::strtoul(argv[2], nullptr, 0));
    int delayArg = mode == "section" ? 4 : 3;
    unsigned delayMs = argc > delayArg ? unsigned(std::atoi(argv[delayArg])) : 0;
    unsigned long reads = argc > delayArg + 1 ? std::strtoul(argv[delayArg + 1], nullptr, 0) : 0;

    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    int sig = signalfd(-1, &stop, SFD_CLOEXEC);

    int demux = open("/dev/dvb/adapter0/demux0", O_RDONLY | O_NONBLOCK);
    if (demux < 0)
        die("demux0");
    int reading = demux;
    std::size_t size = 4096;
    if (mode == "section") {
        dmx_sct_filter_params p;
        std::memset(&p, 0, sizeof p);
        p.pid = std::uint16_t(pid);
        p.filter.filter[0] = std::uint8_t(std::strtoul(argv[3], nullptr, 0));
        p.filter.mask[0] = 0xFF;
        p.flags = DMX_CHECK_CRC | DMX_IMMEDIATE_START;
        if (ioctl(demux, DMX_SET_FILTER, &p) != 0)
            die("DMX_SET_FILTER");
    } else {
        reading = open("/dev/dvb/adapter0/dvr0", O_RDONLY | O_NONBLOCK);
        if (reading < 0)
            die("dvr0");
        dmx_pes_filter_params p;
        std::memset(&p, 0, sizeof p);
        p.pid = std::uint16_t(pid);
        p.output = DMX_OUT_TS_TAP;
        p.pes_type = DMX_PES_OTHER;
        p.flags = DMX_IMMEDIATE_START;
        if (ioctl(demux, DMX_SET_PES_FILTER, &p) != 0)
            die("DMX_SET_PES_FILTER");
        size = 188;
    }
    char buf[4096];
    for (;;) {
        pollfd fds[2] = {{reading, POLLIN | POLLPRI | POLLOUT, 0}, {sig, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            die("poll");
        if (fds[1].revents) {
            std::printf("stopped\n");
            return 0;
        }
        if (fds[0].revents & POLLOUT) {
            std::fprintf(stderr, "TestReader: device reported writable\n");
            return 1;
        }
        ssize_t n = read(reading, buf, size);
        if (n < 0 && errno == EOVERFLOW)
            std::printf("EOVERFLOW\n");
        else if (n < 0)
            die("read");
        else
            std::printf("%zd\n", n);
        std::fflush(stdout);
        if (reads && --reads == 0)
            kill(getpid(), SIGINT);
        if (delayMs)
            usleep(delayMs * 1000);
    }
}
