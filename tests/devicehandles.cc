// SPDX-License-Identifier: BSD-2-Clause
// The library's DVB handles on whatever adapter0 is: one line per check,
// so that the emulator and the kernel can be held to the same text.
//   devicehandles STREAM.ts    (sections of PID 500 of about 1.4 kB each)

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <fcntl.h>
#include <unistd.h>

#include "Socket/DVBDemuxHandles.hh"
#include "Utils/Exception.hh"

namespace {

std::string stream;

// Plays the whole stream into dvr0 at once, as a recording is played back.
void play()
{
    int fd = ::open("/dev/dvb/adapter0/dvr0", O_WRONLY);
    if (fd < 0 || ::write(fd, stream.data(), stream.size()) != ssize_t(stream.size()) ||
        ::close(fd) != 0)
        std::cout << "play: " << std::strerror(errno) << "\n";
}

// What reading until nothing is left gives, in order: runs of sections,
// and errors by name.
std::string drain(velk::DVBDemuxSectionHandle & h)
{
    std::string out;
    unsigned run = 0;
    for (;;) {
        try {
            if (h.read().empty())
                break;
            ++run;
        }
        catch (velk::SystemException const & e) {
            if (e.err == EAGAIN)
                break;
            out += std::to_string(run) + " sections, " +
                   (e.err == EOVERFLOW ? "EOVERFLOW" : std::to_string(e.err)) + ", ";
            run = 0;
        }
    }
    return out + std::to_string(run) + " sections";
}

template <class F>
std::string errorOf(F f)
{
    try {
        f();
        return "ok";
    }
    catch (velk::SystemException const & e) {
        return e.err == EBUSY ? "EBUSY" : e.err == EINVAL ? "EINVAL" : std::to_string(e.err);
    }
}

dmx_sct_filter_params filterOf(unsigned pid, unsigned flags)
{
    dmx_sct_filter_params f;
    std::memset(&f, 0, sizeof f);
    f.pid = std::uint16_t(pid);
    f.flags = flags;
    return f;
}

} // namespace

int main(int argc, char ** argv)
{
    if (argc != 2)
        return 2;
    std::ifstream in(argv[1], std::ios::binary);
    stream.assign(std::istreambuf_iterator<char>(in), {});

    velk::DVBDemuxSectionHandle section;
    velk::DVBDvrHandle dvr;
    std::cout << "demux0 non-blocking: " << bool(::fcntl(section.fd(), F_GETFL) & O_NONBLOCK) << "\n"
              << "dvr0 non-blocking: " << bool(::fcntl(dvr.fd(), F_GETFL) & O_NONBLOCK) << "\n";

    auto f = filterOf(500, DMX_CHECK_CRC);
    section.protocol().setSectionFilter(&f);
    play();
    std::cout << "not started: " << drain(section) << "\n";
    section.protocol().startFiltering();
    play();
    std::cout << "started, default buffer: " << drain(section) << "\n";
    std::cout << "new size while started: "
              << errorOf([&] { section.protocol().setBufferSize(65536); }) << "\n";
    section.protocol().stopFiltering();
    play();
    std::cout << "stopped: " << drain(section) << "\n";
    std::cout << "new size while stopped: "
              << errorOf([&] { section.protocol().setBufferSize(65536); }) << "\n";
    section.protocol().startFiltering();
    play();
    std::cout << "started, 64 KiB buffer: " << drain(section) << "\n";

    velk::DVBDemuxSectionHandle other;
    auto bad = filterOf(0x2000, DMX_IMMEDIATE_START);
    std::cout << "PID 0x2000: " << errorOf([&] { other.protocol().setSectionFilter(&bad); }) << "\n";
    std::cout << "close: " << errorOf([&] { other.close(); section.close(); dvr.close(); }) << "\n";
    return 0;
}
