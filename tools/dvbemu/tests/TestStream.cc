// SPDX-License-Identifier: BSD-2-Clause
#include "tools/dvbemu/tests/TestStream.hh"

#include <cassert>
#include <cstring>

#include "Packets/MPEG_DVBBundle/Crc32.hh"

namespace velk::dvbemu::test {

// Builds the bytes that tests feed to a demultiplexer: sections with their length and CRC, single
// 188-byte packets, and whole streams that cut sections into such packets. Streams are made from
// the single-packet builder, and sections of a given size from the general section builder. A
// packetizer keeps its continuity counter between calls, so streams from successive calls on one
// object join without a gap. The remaining helpers fill in demux filter parameters and handle
// sections as hex text.
Bytes section(std::uint8_t tableId, Bytes const & body, bool syntax)
{
    // Counts what follows the 3 header bytes, CRC included, and has 12 bits in the header. A
    // 1000-byte section with syntax has length 997, 0x3E5, so its header goes on with 0xB3 0xE5.
    std::size_t length = body.size() + (syntax ? 4 : 0);
    Bytes out = {tableId, std::uint8_t((syntax ? 0xB0 : 0x30) | ((length >> 8) & 0x0F)),
                 std::uint8_t(length)};
    out.reserve(3 + length);  // spares GCC 12 -O3 a false array-bounds warning
    out.insert(out.end(), body.begin(), body.end());
    if (syntax) {
        std::uint32_t crc = crc32Mpeg2(out.data(), out.size());
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(std::uint8_t(crc >> shift));
    }
    return out;
}

Bytes sectionOfSize(std::uint8_t tableId, std::size_t size, std::uint8_t seed, bool syntax)
{
    // 3 header bytes, and 4 of CRC with syntax; the body fills the rest.
    std::size_t fixed = syntax ? 7 : 3;
    assert(size >= fixed);
    Bytes body(size - fixed);
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = std::uint8_t(seed + i);
    return section(tableId, body, syntax);
}

Bytes badCrc(Bytes s)
{
    // XOR with a nonzero value changes the byte whatever it was, and the length stays right.
    s.back() ^= 0x5A;
    return s;
}

Bytes tsPacket(std::uint16_t pid, bool pusi, std::uint8_t cc, Bytes const & payload)
{
    assert(payload.size() <= 184);
    // PID 500 is 0x1F4, so with a unit start the two bytes are 0x41 0xF4. The 0x10 says payload
    // only, without an adaptation field.
    Bytes out = {0x47, std::uint8_t((pusi ? 0x40 : 0) | (pid >> 8)), std::uint8_t(pid),
                 std::uint8_t(0x10 | (cc & 0x0F))};
    out.reserve(188);  // spares GCC 12 -O3 a false array-bounds warning
    out.insert(out.end(), payload.begin(), payload.end());
    out.resize(188, 0xFF);
    return out;
}

Bytes Packetizer::packets(std::vector<Bytes> const & sections, bool pack)
{
    Bytes out;
    auto emit = [&](Bytes const & stream, std::vector<std::size_t> const & starts) {
        std::size_t pos = 0;
        std::size_t next = 0;  // index of the first start at or after pos
        while (pos < stream.size()) {
            while (next < starts.size() && starts[next] < pos)
                ++next;
            Bytes payload;
            bool pusi = false;
            std::size_t take = 184;
            // The pointer field costs one payload byte, so only starts 0 to 182 bytes ahead fit.
            // With packed sections of 40 and 183 bytes, the second packet begins at 183, the third
            // section at 223, and the pointer is 40.
            if (next < starts.size() && starts[next] < pos + 183) {
                pusi = true;
                payload.push_back(std::uint8_t(starts[next] - pos));
                take = 183;
            } else if (next < starts.size() && starts[next] == pos + 183) {
                // The previous section ends exactly here, so the spare 184th byte becomes 0xFF
                // stuffing behind it.
                take = 183;  // a start may not fall in a packet without unit start
            }
            std::size_t end = std::min(stream.size(), pos + take);
            payload.insert(payload.end(), stream.begin() + long(pos), stream.begin() + long(end));
            Bytes p = tsPacket(pid_, pusi, cc_, payload);
            cc_ = (cc_ + 1) & 0x0F;
            out.insert(out.end(), p.begin(), p.end());
            pos = end;
        }
    };
    if (pack) {
        Bytes stream;
        std::vector<std::size_t> starts;
        for (auto const & s : sections) {
            starts.push_back(stream.size());
            stream.insert(stream.end(), s.begin(), s.end());
        }
        emit(stream, starts);
    } else {
        for (auto const & s : sections)
            emit(s, {0});
    }
    return out;
}

Bytes concat(std::vector<Bytes> const & parts)
{
    Bytes out;
    for (auto const & p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

dmx_sct_filter_params sectionFilter(std::uint16_t pid, std::uint8_t tableId, std::uint32_t flags)
{
    dmx_sct_filter_params p;
    std::memset(&p, 0, sizeof p);
    p.pid = pid;
    p.filter.filter[0] = tableId;
    // The other mask bytes stay zero, so only the table id decides a match.
    p.filter.mask[0] = 0xFF;
    p.flags = flags;
    return p;
}

dmx_pes_filter_params pesFilter(std::uint16_t pid, dmx_output output)
{
    dmx_pes_filter_params p;
    std::memset(&p, 0, sizeof p);
    p.pid = pid;
    p.input = DMX_IN_FRONTEND;
    p.output = output;
    p.pes_type = DMX_PES_OTHER;
    p.flags = DMX_IMMEDIATE_START;
    return p;
}

std::vector<std::string> deliveredInManifest(std::string const & manifest)
{
    // tsgen's own JSON: only "hex" and the "delivered" after it are read.
    std::vector<std::string> out;
    std::size_t at = 0;
    while ((at = manifest.find("\"hex\": \"", at)) != std::string::npos) {
        at += 8;
        std::size_t end = manifest.find('"', at);
        std::size_t flag = manifest.find("\"delivered\": ", end);
        // 13 is the length of the searched text, so the comparison begins at the value itself.
        if (manifest.compare(flag + 13, 4, "true") == 0)
            out.push_back(manifest.substr(at, end - at));
        at = end;
    }
    return out;
}

std::string toHex(Bytes const & bytes)
{
    static char const digits[] = "0123456789abcdef";
    std::string s;
    for (auto b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

} // namespace velk::dvbemu::test
