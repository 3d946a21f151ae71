// SPDX-License-Identifier: BSD-2-Clause
// kdvb-feed: writes a transport stream into dvr0 at an even rate, packet by
// packet, so that a reader that keeps up with the rate loses nothing.
//   kdvb-feed [-r RATE] [-c PACKETS] [-p PID] FILE [DEVICE]
// RATE in bits per second (suffix k, M); without it the file is written at
// once. PACKETS per write (default 1). With PID, every write waits until
// process PID has taken all there was (it sleeps in epoll_wait again): the
// rate is then at most RATE, and nothing is lost however slow the reader.
// DEVICE: /dev/dvb/adapter0/dvr0.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

namespace {

[[noreturn]] void die(std::string const & what)
{
    std::fprintf(stderr, "kdvb-feed: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: kdvb-feed [-r RATE] [-c PACKETS] [-p PID] FILE [DEVICE]\n");
    std::exit(2);
}

std::string readProc(std::string const & path)
{
    char buf[512] = {};
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        die(path);
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    return n > 0 ? std::string(buf, std::size_t(n)) : std::string();
}

// The write woke the reader before it returned; asleep in epoll_wait
// again, it has found nothing more to read. A reader that has ended (a
// zombie until its parent reaps it) never will.
void awaitIdle(std::string const & proc)
{
    for (;;) {
        if (readProc(proc + "/wchan") == "do_epoll_wait")
            return;
        std::string stat = readProc(proc + "/stat");
        auto state = stat.rfind(") ");
        if (state != std::string::npos && state + 2 < stat.size() &&
            (stat[state + 2] == 'Z' || stat[state + 2] == 'X')) {
            std::fprintf(stderr, "kdvb-feed: the reader has ended\n");
            std::exit(1);
        }
        timespec pause = {0, 50000};
        nanosleep(&pause, nullptr);
    }
}

double parseRate(char const * text)
{
    char * end = nullptr;
    double value = std::strtod(text, &end);
    if (end == text)
        usage();
    if (*end == 'k')
        value *= 1e3, ++end;
    else if (*end == 'M')
        value *= 1e6, ++end;
    if (*end || value < 188 * 8)
        usage();
    return value;
}

void writeAll(int fd, char const * data, std::size_t size)
{
    while (size) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            die("write");
        data += n;
        size -= std::size_t(n);
    }
}

} // namespace

int main(int argc, char ** argv)
{
    double rate = 0;
    std::size_t perWrite = 1;
    std::string reader;
    int opt;
    while ((opt = getopt(argc, argv, "r:c:p:")) != -1) {
        if (opt == 'r')
            rate = parseRate(optarg);
        else if (opt == 'p')
            reader = std::string("/proc/") + optarg;
        else if (opt == 'c')
            perWrite = std::strtoul(optarg, nullptr, 10);
        else
            usage();
    }
    if (optind >= argc || argc - optind > 2 || perWrite == 0)
        usage();
    std::string device = argc - optind == 2 ? argv[optind + 1] : "/dev/dvb/adapter0/dvr0";

    int in = ::open(argv[optind], O_RDONLY);
    if (in < 0)
        die(argv[optind]);
    std::vector<char> data;
    char buf[65536];
    for (ssize_t n; (n = ::read(in, buf, sizeof buf)) != 0;) {
        if (n < 0)
            die("read");
        data.insert(data.end(), buf, buf + n);
    }
    ::close(in);

    int out = ::open(device.c_str(), O_WRONLY);
    if (out < 0)
        die(device);
    if (rate == 0 && !reader.empty())
        rate = 1e12;  // as fast as the reader takes it
    if (rate == 0)
        writeAll(out, data.data(), data.size());
    else {
        // Absolute deadlines: a late write is followed by the next at once,
        // so the rate holds on average without bursts building up.
        std::size_t const chunk = perWrite * 188;
        double const secondsPerChunk = double(chunk) * 8 / rate;
        timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (std::size_t at = 0, i = 0; at < data.size(); at += chunk, ++i) {
            double due = double(i) * secondsPerChunk;
            timespec t = start;
            t.tv_sec += time_t(due);
            t.tv_nsec += long((due - double(time_t(due))) * 1e9);
            if (t.tv_nsec >= 1000000000L)
                t.tv_sec += 1, t.tv_nsec -= 1000000000L;
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
            }
            writeAll(out, data.data() + at, std::min(chunk, data.size() - at));
            if (!reader.empty())
                awaitIdle(reader);
        }
    }
    if (::close(out) != 0)
        die("close");
    return 0;
}
