#include "tools/dvbemu/SectionAssembler.hh"

#include <algorithm>
#include <cstring>

namespace velk::dvbemu {

std::size_t tsPayloadSize(std::uint8_t const * packet)
{
    if (!(packet[3] & 0x10))
        return 0;
    if (packet[3] & 0x20)
        return packet[4] > 183 ? 0 : 184 - 1 - packet[4];
    return 184;
}

void SectionAssembler::reset()
{
    fill_ = start_ = 0;
    unitStartSeen_ = false;
}

void SectionAssembler::newSection()
{
    fill_ = start_ = 0;
}

void SectionAssembler::packet(std::uint8_t const * ts, Sink const & sink)
{
    std::size_t count = tsPayloadSize(ts);
    // A packet without payload carries no continuity count and no section
    // bytes. (The kernel resets its scan position here without dropping
    // the buffer, which delivers the sections since the last unit start a
    // second time; nothing is done instead.)
    if (count == 0)
        return;
    std::uint8_t const * payload = ts + tsPacketSize - count;

    int cc = ts[3] & 0x0F;
    bool discontinuity = (ts[3] & 0x20) && ts[4] > 0 && (ts[5] & 0x80);
    if (cc != ((cc_ + 1) & 0x0F) || cc_ < 0 || discontinuity) {
        unitStartSeen_ = false;
        newSection();
    }
    cc_ = cc;

    if (!(ts[1] & 0x40)) {
        copy(payload, count, sink);
        return;
    }
    std::size_t pointer = payload[0];
    if (count > 1 && pointer < count) {
        // The bytes before the pointer end the section in progress.
        copy(payload + 1, pointer, sink);
        unitStartSeen_ = true;
        newSection();
        copy(payload + 1 + pointer, count - 1 - pointer, sink);
    } else {
        // A pointer past the payload: this packet's bytes are lost, so the
        // section in progress cannot be completed correctly. (The kernel
        // keeps it and appends the next packet's bytes to it.)
        unitStartSeen_ = false;
        newSection();
    }
}

void SectionAssembler::copy(std::uint8_t const * data, std::size_t n, Sink const & sink)
{
    n = std::min(n, sizeof buf_ - fill_);
    if (n == 0)
        return;
    std::memcpy(buf_ + fill_, data, n);
    fill_ += n;

    while (start_ + 2 < fill_) {
        std::uint8_t const * section = buf_ + start_;
        std::size_t size = 3 + (((section[1] & 0x0F) << 8) | section[2]);
        if (size > maxSectionSize || start_ + size > fill_)
            return;
        if (unitStartSeen_)
            sink(section, size);
        start_ += size;
    }
}

} // namespace velk::dvbemu
