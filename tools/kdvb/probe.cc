// SPDX-License-Identifier: BSD-2-Clause
// kdvb-probe: drives an adapter step by step and prints what every call
// returns, so that two adapters can be compared on exactly what a reader
// gets: the bytes of every read, its error, and the order.
//
//   kdvb-probe [-a ADAPTER] STEP...
//   sect:H pid=P [f=HEX] [m=HEX] [mode=HEX] [crc] [once] [timeout=MS] [buf=N] [nostart]
//            open demux0 as handle H (0-9) with a section filter; the filter
//            bytes are HEX, byte 0 for the table id, the others for section
//            bytes 3 to 17
//   pes:H pid=P out=tap|tsdemux|decoder [buf=N] [nostart]
//            a PES filter (tap: the packets to dvr0)
//   dvr:H    open dvr0 for reading
//   write=FILE[:PACKETS]  open dvr0 write-only, write FILE (PACKETS per
//            write; default all at once), close it
//   start:H stop:H block:H poll:H close:H bufsize:H=N
//   read:H[=[SIZE][xCOUNT]] read with SIZE (65536) until EAGAIN or a read of
//            0 bytes, or COUNT times
//   drain:H  read until EAGAIN; prints the bytes and reads in all and a
//            hash of the bytes instead of the bytes, and errors in order
//   blockread:H=FILE  one blocking read of 65536 bytes that waits for more
//            than there is, while another process writes FILE into dvr0
//            in one write: what the write does (an overflow) strikes
//            while the read waits, without any timing
// Every step prints one line per call: "H read N: HEX" or "H STEP: ok" or
// "H STEP: ERRNO". Status 0; 2 for a bad step.

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <linux/dvb/dmx.h>

namespace {

std::string adapter = "/dev/dvb/adapter0/";
int handles[10] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

char const * errName(int err)
{
    switch (err) {
    case EAGAIN: return "EAGAIN";
    case EOVERFLOW: return "EOVERFLOW";
    case EBUSY: return "EBUSY";
    case EINVAL: return "EINVAL";
    case ETIMEDOUT: return "ETIMEDOUT";
    case ENOTTY: return "ENOTTY";
    case EPERM: return "EPERM";
    case EACCES: return "EACCES";
    case EINTR: return "EINTR";
    case ENOENT: return "ENOENT";
    case EOPNOTSUPP: return "EOPNOTSUPP";
    case EBADF: return "EBADF";
    case ENOMEM: return "ENOMEM";
    case EFAULT: return "EFAULT";
    case ENODEV: return "ENODEV";
    default: return nullptr;
    }
}

void report(int h, std::string const & what, int result)
{
    if (result >= 0) {
        std::printf("%d %s: ok\n", h, what.c_str());
        return;
    }
    int err = errno;
    if (char const * name = errName(err))
        std::printf("%d %s: %s\n", h, what.c_str(), name);
    else
        std::printf("%d %s: errno %d\n", h, what.c_str(), err);
}

[[noreturn]] void bad(std::string const & step)
{
    std::fprintf(stderr, "kdvb-probe: bad step: %s\n", step.c_str());
    std::exit(2);
}

std::vector<unsigned char> hexBytes(std::string const & text, std::string const & step)
{
    std::vector<unsigned char> out;
    if (text.size() % 2 || text.size() > 2 * DMX_FILTER_SIZE)
        bad(step);
    for (std::size_t i = 0; i < text.size(); i += 2)
        out.push_back((unsigned char)std::strtoul(text.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

// Options of a filter step: "key=value" or "flag".
struct Options
{
    std::vector<std::pair<std::string, std::string>> items;
    bool has(std::string const & key) const
    {
        for (auto const & i : items)
            if (i.first == key)
                return true;
        return false;
    }
    std::string get(std::string const & key, std::string const & otherwise = "") const
    {
        for (auto const & i : items)
            if (i.first == key)
                return i.second;
        return otherwise;
    }
};

Options options(int & i, int argc, char ** argv)
{
    Options o;
    while (i + 1 < argc && !std::strchr(argv[i + 1], ':') &&
           std::strncmp(argv[i + 1], "write=", 6) != 0) {
        std::string item = argv[++i];
        auto eq = item.find('=');
        o.items.emplace_back(item.substr(0, eq), eq == std::string::npos ? "" : item.substr(eq + 1));
    }
    return o;
}

int openDevice(int h, std::string const & name, int flags)
{
    int fd = ::open((adapter + name).c_str(), flags);
    report(h, "open " + name, fd);
    if (fd >= 0)
        handles[h] = fd;
    return fd;
}

void setBuffer(int h, Options const & o)
{
    if (o.has("buf"))
        report(h, "bufsize", ioctl(handles[h], DMX_SET_BUFFER_SIZE,
                                   std::strtoul(o.get("buf").c_str(), nullptr, 0)));
}

void printRead(int h, std::vector<unsigned char> const & buf, ssize_t got)
{
    std::printf("%d read %zd: ", h, got);
    for (ssize_t k = 0; k < got; ++k)
        std::printf("%02x", buf[std::size_t(k)]);
    std::printf("\n");
}

void readSteps(int h, std::string const & text)
{
    std::size_t size = 65536;
    long count = -1;
    if (auto x = text.find('x'); x != std::string::npos) {
        count = std::strtol(text.c_str() + x + 1, nullptr, 10);
        if (x > 0)
            size = std::strtoul(text.substr(0, x).c_str(), nullptr, 10);
    }
    else if (!text.empty())
        size = std::strtoul(text.c_str(), nullptr, 10);
    std::vector<unsigned char> buf(size ? size : 1);
    for (long n = 0; count < 0 || n < count; ++n) {
        ssize_t got = ::read(handles[h], buf.data(), size);
        if (got < 0) {
            report(h, "read", -1);
            if (errno == EAGAIN && count < 0)
                return;
            continue;
        }
        printRead(h, buf, got);
        if (got == 0 && count < 0)
            return;
    }
}

void drainStep(int h)
{
    std::vector<unsigned char> buf(65536);
    unsigned long long bytes = 0, reads = 0;
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (;;) {
        ssize_t got = ::read(handles[h], buf.data(), buf.size());
        if (got < 0 && errno != EAGAIN) {
            std::printf("%d drain: %llu bytes in %llu reads so far, then ", h, bytes, reads);
            report(h, "read", -1);
            continue;
        }
        if (got <= 0)
            break;
        ++reads;
        bytes += std::size_t(got);
        for (ssize_t k = 0; k < got; ++k)
            hash = (hash ^ buf[std::size_t(k)]) * 16777619u;
    }
    std::printf("%d drain: %llu bytes in %llu reads, hash %08x\n", h, bytes, reads, hash);
}

std::vector<char> readWhole(std::string const & path)
{
    FILE * in = std::fopen(path.c_str(), "rb");
    if (!in) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::vector<char> data;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;)
        data.insert(data.end(), buf, buf + n);
    std::fclose(in);
    return data;
}

void writeFile(std::string const & text)
{
    auto colon = text.find(':');
    std::string path = text.substr(0, colon);
    std::size_t chunk = colon == std::string::npos ? 0 : 188 * std::strtoul(text.c_str() + colon + 1, nullptr, 10);
    std::vector<char> data = readWhole(path);
    int fd = ::open((adapter + "dvr0").c_str(), O_WRONLY);
    if (fd < 0) {
        report(-1, "open dvr0 for writing", fd);
        return;
    }
    std::size_t at = 0;
    while (at < data.size()) {
        std::size_t n = chunk ? std::min(chunk, data.size() - at) : data.size() - at;
        ssize_t w = ::write(fd, data.data() + at, n);
        if (w <= 0) {
            report(-1, "write", -1);
            break;
        }
        at += std::size_t(w);
    }
    ::close(fd);
}

std::string readProc(pid_t pid, char const * name)
{
    std::string text;
    if (FILE * f = std::fopen(("/proc/" + std::to_string(pid) + "/" + name).c_str(), "r")) {
        char buf[512];
        std::size_t n = std::fread(buf, 1, sizeof buf, f);
        text.assign(buf, n);
        std::fclose(f);
    }
    return text;
}

// Asleep in a read of a device: the kernel's demux waits in
// dvb_dmxdev_buffer_read (a compiler's clone of it, as .constprop.0), a
// FUSE file's reader in request_wait_answer.
bool asleepInRead(pid_t pid)
{
    std::string stat = readProc(pid, "stat"), wchan = readProc(pid, "wchan");
    auto state = stat.rfind(") ");
    return state != std::string::npos && stat.compare(state + 2, 1, "S") == 0 &&
           (wchan.compare(0, 22, "dvb_dmxdev_buffer_read") == 0 || wchan == "request_wait_answer");
}

void readWhileWriting(int h, std::string const & path)
{
    std::vector<char> data = readWhole(path);
    // Reader and writer on one processor: the kernel's demux takes a write
    // whole with preemption off, so the reader runs again only after it.
    // The emulator serves the requests in order, also whole.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
    int flags = fcntl(handles[h], F_GETFL);
    fcntl(handles[h], F_SETFL, flags & ~O_NONBLOCK);
    std::fflush(stdout);
    pid_t reader = getpid();
    pid_t writer = fork();
    if (writer == 0) {
        int fd = ::open((adapter + "dvr0").c_str(), O_WRONLY);
        if (fd < 0)
            _exit(1);
        // Some 20 seconds without the read waiting: it is said, and the
        // stream written all the same, so that the read ends.
        int gaveUp = 0;
        for (int tries = 0; !asleepInRead(reader) && !gaveUp; ++tries) {
            if (tries == 200000)
                gaveUp = 2;
            usleep(100);
        }
        bool wrote = ::write(fd, data.data(), data.size()) == ssize_t(data.size());
        _exit(gaveUp ? gaveUp : wrote ? 0 : 3);
    }
    std::vector<unsigned char> buf(65536);
    ssize_t got = ::read(handles[h], buf.data(), buf.size());
    if (got < 0)
        report(h, "read", -1);
    else
        printRead(h, buf, got);
    fcntl(handles[h], F_SETFL, flags);
    int status = 0;
    waitpid(writer, &status, 0);
    std::printf("%d writer: %s\n", h,
                WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "ok"
                : WIFEXITED(status) && WEXITSTATUS(status) == 2 ? "the read did not wait"
                                                                : "failed");
}

} // namespace

int main(int argc, char ** argv)
{
    int i = 1;
    if (argc > 2 && std::strcmp(argv[1], "-a") == 0) {
        adapter = std::string("/dev/dvb/adapter") + argv[2] + "/";
        i = 3;
    }
    for (; i < argc; ++i) {
        std::string step = argv[i];
        if (step.compare(0, 6, "write=") == 0) {
            writeFile(step.substr(6));
            continue;
        }
        auto colon = step.find(':');
        if (colon == std::string::npos || colon + 1 >= step.size() || !std::isdigit(step[colon + 1]))
            bad(step);
        std::string verb = step.substr(0, colon);
        int h = step[colon + 1] - '0';
        std::string arg = step.size() > colon + 3 ? step.substr(colon + 3) : "";
        if (verb == "sect" || verb == "pes") {
            Options o = options(i, argc, argv);
            if (openDevice(h, "demux0", O_RDONLY | O_NONBLOCK) < 0)
                continue;
            setBuffer(h, o);
            std::uint16_t pid = std::uint16_t(std::strtoul(o.get("pid").c_str(), nullptr, 0));
            if (verb == "sect") {
                dmx_sct_filter_params p;
                std::memset(&p, 0, sizeof p);
                p.pid = pid;
                auto f = hexBytes(o.get("f"), step), m = hexBytes(o.get("m"), step),
                     md = hexBytes(o.get("mode"), step);
                std::copy(f.begin(), f.end(), p.filter.filter);
                std::copy(m.begin(), m.end(), p.filter.mask);
                std::copy(md.begin(), md.end(), p.filter.mode);
                p.timeout = std::uint32_t(std::strtoul(o.get("timeout", "0").c_str(), nullptr, 10));
                p.flags = (o.has("crc") ? DMX_CHECK_CRC : 0) | (o.has("once") ? DMX_ONESHOT : 0) |
                          (o.has("nostart") ? 0 : DMX_IMMEDIATE_START);
                report(h, "set filter", ioctl(handles[h], DMX_SET_FILTER, &p));
            }
            else {
                dmx_pes_filter_params p;
                std::memset(&p, 0, sizeof p);
                p.pid = pid;
                std::string out = o.get("out", "tap");
                p.output = out == "tap" ? DMX_OUT_TS_TAP
                         : out == "tsdemux" ? DMX_OUT_TSDEMUX_TAP
                         : out == "decoder" ? DMX_OUT_DECODER : DMX_OUT_TAP;
                p.input = DMX_IN_FRONTEND;
                p.pes_type = DMX_PES_OTHER;
                p.flags = o.has("nostart") ? 0 : DMX_IMMEDIATE_START;
                report(h, "set pes filter", ioctl(handles[h], DMX_SET_PES_FILTER, &p));
            }
        }
        else if (verb == "dvr") {
            Options o = options(i, argc, argv);
            if (openDevice(h, "dvr0", O_RDONLY | O_NONBLOCK) >= 0)
                setBuffer(h, o);
        }
        else if (verb == "start")
            report(h, "start", ioctl(handles[h], DMX_START));
        else if (verb == "stop")
            report(h, "stop", ioctl(handles[h], DMX_STOP));
        else if (verb == "bufsize")
            report(h, "bufsize", ioctl(handles[h], DMX_SET_BUFFER_SIZE,
                                       std::strtoul(arg.c_str(), nullptr, 0)));
        else if (verb == "block")
            report(h, "block", fcntl(handles[h], F_SETFL, fcntl(handles[h], F_GETFL) & ~O_NONBLOCK));
        else if (verb == "close") {
            report(h, "close", ::close(handles[h]));
            handles[h] = -1;
        }
        else if (verb == "poll") {
            pollfd p = {handles[h], POLLIN | POLLPRI | POLLOUT, 0};
            int n = ::poll(&p, 1, 0);
            if (n < 0)
                report(h, "poll", n);
            else
                std::printf("%d poll: %s%s%s%s%s\n", h, n ? "" : "none",
                            p.revents & POLLIN ? " in" : "", p.revents & POLLPRI ? " pri" : "",
                            p.revents & POLLOUT ? " out" : "", p.revents & POLLERR ? " err" : "");
        }
        else if (verb == "read")
            readSteps(h, arg);
        else if (verb == "drain")
            drainStep(h);
        else if (verb == "blockread")
            readWhileWriting(h, arg);
        else
            bad(step);
        std::fflush(stdout);
    }
    return 0;
}
