// SPDX-License-Identifier: BSD-2-Clause
// A program written for the DVB devices, run on a recorded stream: the
// software demux's handles take the place of the device handles.

#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "Packets/MPEG_DVBBundle/Crc32.hh"
#include "Packets/MPEG_DVBBundle/TSDemux.hh"
#include "Scheduler/Scheduler.hh"
#include "Scheduler/SoftwareDemuxReader.hh"
#include "Socket/TSDemuxHandles.hh"

namespace {

// Three sections of table 0x3E on PID 500, one TS packet each, in a file.
int recordedStream()
{
    std::vector<std::uint8_t> ts;
    for (std::uint8_t n = 0; n < 3; ++n) {
        std::vector<std::uint8_t> s = {0x3E, 0xB0, std::uint8_t(10 + n), 0, n, 0xC1, 0, 0};
        s.resize(8 + n + 1, n);
        std::uint32_t crc = velk::crc32Mpeg2(s.data(), s.size());
        for (int k = 3; k >= 0; --k)
            s.push_back(std::uint8_t(crc >> (8 * k)));
        std::vector<std::uint8_t> p = {0x47, 0x41, 0xF4, std::uint8_t(0x10 | n), 0};
        p.insert(p.end(), s.begin(), s.end());
        p.resize(188, 0xFF);
        ts.insert(ts.end(), p.begin(), p.end());
    }
    std::FILE * f = std::tmpfile();
    std::fwrite(ts.data(), 1, ts.size(), f);
    std::fflush(f);
    int fd = ::dup(::fileno(f));
    ::lseek(fd, 0, SEEK_SET);
    std::fclose(f);
    return fd;
}

} // namespace

int main()
{
    // [handles]
    velk::SoftwareDemux demux;
    velk::TSDemuxSectionHandle handle(demux);  // was: velk::DVBDemuxSectionHandle handle;

    dmx_sct_filter_params filter = {};
    filter.pid = 500;
    filter.filter.filter[0] = 0x3E;
    filter.filter.mask[0] = 0xFF;
    filter.flags = DMX_CHECK_CRC | DMX_IMMEDIATE_START;
    handle.protocol().setSectionFilter(&filter);

    velk::Scheduler & scheduler = velk::Scheduler::instance();
    scheduler.add(handle, [](velk::TSDemuxSectionHandle const & h, velk::Scheduler::EventId) {
        std::string section = velk::TSDemuxSectionHandle(h).read();
        std::cout << "section of " << section.size() << " bytes\n";
    }, velk::Scheduler::EV_READ);

    // The stream: a file, a pipe or standard input, read from the loop.
    velk::SoftwareDemuxReader reader(demux, recordedStream(), [&] { scheduler.terminate(); });
    reader.start();
    scheduler.process();
    // [handles]

    // [callbacks]
    // Without handles: bytes in from anywhere (a UDP datagram, say), sections out.
    velk::TSDemux plain;
    plain.addSectionFilter(filter, [](std::uint8_t const *, std::size_t size) {
        std::cout << "callback: " << size << " bytes\n";
    });
    std::vector<std::uint8_t> bytes(188 * 3);
    int fd = recordedStream();
    ssize_t n = ::read(fd, bytes.data(), bytes.size());
    ::close(fd);
    plain.feed(bytes.data(), std::size_t(n > 0 ? n : 0));
    plain.end();
    // [callbacks]
    scheduler.remove(handle);
}
