// SPDX-License-Identifier: BSD-2-Clause
// The library's software demultiplexer: arbitrary bytes and packets made
// from the input go through TSDemux::feed() in pieces of any size, with the
// packet size found from the stream or fixed at 188 or 204, between section
// and packet filters added and removed, also from inside their own calls.
//
// What comes out is checked against rules taken from outside the demux: a
// section filter gets whole sections (3 bytes of header plus
// section_length, at most 4096) that match it, with a correct CRC where the
// PID's feed checks it, and the CRC sink only sections whose CRC is wrong;
// a packet filter gets 188-byte packets with the sync byte and its PID, or
// payloads of 1 to 184 bytes; a removed filter gets nothing more; every
// byte fed is a packet, skipped or truncated.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>
#include "Packets/MPEG_DVBBundle/Crc32.hh"
#include "Packets/MPEG_DVBBundle/TSDemux.hh"
#include "fuzz/FuzzInput.hh"
#include "fuzz/TSPacketInput.hh"

namespace {

using velk::TSDemux;
using velk::fuzz::FuzzInput;
using velk::fuzz::expect;
using velk::fuzz::expectEq;

constexpr std::size_t ts = 188;
constexpr std::uint16_t pids[] = {500, 0x0000, 0x0012, 0x1FFF};
constexpr unsigned maxFilters = 12;
constexpr unsigned maxSteps = 512;

bool const verbose = std::getenv("VELK_FUZZ_VERBOSE") != nullptr;

struct Watch
{
    bool section = false;
    bool alive = true;
    dmx_sct_filter_params sec{};
    std::uint16_t pid = 0;
    TSDemux::Output output = TSDemux::Output::Packet;
    std::uint64_t got = 0;
};

/// A match as the kernel's rules have it: byte 0 against filter byte 0,
/// section bytes 3 to 17 against filter bytes 1 to 15, a section ending
/// before a masked byte does not match; masked bits without a mode bit must
/// be equal, and if some masked bits have one, one of those must differ.
bool matches(dmx_sct_filter_params const & p, std::uint8_t const * s, std::size_t size)
{
    bool differ = false, wantDiffer = false;
    for (unsigned i = 0; i < DMX_FILTER_SIZE; ++i) {
        std::size_t const at = i == 0 ? 0 : i + 2;
        std::uint8_t const mask = p.filter.mask[i], mode = p.filter.mode[i];
        if (!mask)
            continue;
        if (at >= size)
            return false;
        std::uint8_t const x = std::uint8_t(s[at] ^ p.filter.filter[i]);
        if (x & mask & ~mode)
            return false;
        wantDiffer = wantDiffer || (mask & mode);
        differ = differ || (x & mask & mode);
    }
    return !wantDiffer || differ;
}

class Run
{
public:
    explicit Run(FuzzInput & in) : in_(in)
    {
        unsigned const f = in_.below(3);
        framing_ = f == 0 ? TSDemux::Framing::Detect
            : f == 1 ? TSDemux::Framing::Packets188 : TSDemux::Framing::Packets204;
        rs_ = framing_ == TSDemux::Framing::Packets204 || (f == 0 && in_.flag());
        demux_ = std::make_unique<TSDemux>(framing_);
        demux_->onResync([this](std::uint64_t n) { resynced_ += n; });
        // Counts the bytes of every packet at the size it had.
        demux_->addPacketFilter(TSDemux::allPids, TSDemux::Output::Packet,
                                [this](std::uint8_t const *, std::size_t) {
                                    packetBytes_ += demux_->packetSize();
                                });
    }

    void step();
    void finish();

private:
    FuzzInput & in_;
    TSDemux::Framing framing_;
    bool rs_;  // packets made here carry 16 Reed-Solomon bytes
    std::unique_ptr<TSDemux> demux_;
    std::map<TSDemux::FilterId, Watch> watches_;
    std::map<std::uint16_t, bool> feedChecksCrc_;  // by PID, while it has a section filter
    std::uint8_t cc_[4] = {};
    std::uint64_t fed_ = 0;
    std::uint64_t resynced_ = 0;
    std::uint64_t packetBytes_ = 0;

    void addFilter();
    void removeFilter(TSDemux::FilterId id);
    void inCall();
    void gotSection(TSDemux::FilterId id, std::uint8_t const * s, std::size_t size, bool bad);
    void gotData(TSDemux::FilterId id, std::uint8_t const * d, std::size_t size);
    void feed(std::vector<std::uint8_t> const & bytes);
    void feedPackets();
};

void Run::addFilter()
{
    if (watches_.size() >= maxFilters)
        return;
    Watch w;
    unsigned const flags = in_.byte();
    w.pid = flags & 0x80 && flags & 0x40 ? TSDemux::allPids : pids[in_.below(4)];
    if (flags & 1 && w.pid != TSDemux::allPids) {
        w.section = true;
        dmx_sct_filter_params & p = w.sec;
        p.pid = w.pid;
        p.flags = flags & 2 ? DMX_CHECK_CRC : 0;
        p.filter.filter[0] = in_.byte();
        p.filter.mask[0] = flags & 4 ? 0xFF : in_.byte();
        for (unsigned k = in_.below(4); k-- > 0;) {
            unsigned const i = 1 + in_.below(DMX_FILTER_SIZE - 1);
            p.filter.filter[i] = in_.byte();
            p.filter.mask[i] = in_.byte();
            p.filter.mode[i] = flags & 8 ? in_.byte() : 0;
        }
        // The first section filter of a PID decides its CRC check.
        bool const first = !feedChecksCrc_.count(w.pid);
        auto slot = std::make_shared<TSDemux::FilterId>();
        TSDemux::FilterId const id = demux_->addSectionFilter(
            p, [this, slot](std::uint8_t const * s, std::size_t size) { gotSection(*slot, s, size, false); },
            [this, slot](std::uint8_t const * s, std::size_t size) { gotSection(*slot, s, size, true); });
        *slot = id;
        if (first)
            feedChecksCrc_[w.pid] = p.flags & DMX_CHECK_CRC;
        watches_.emplace(id, w);
    } else {
        w.output = flags & 2 ? TSDemux::Output::Payload : TSDemux::Output::Packet;
        auto slot = std::make_shared<TSDemux::FilterId>();
        TSDemux::FilterId const id = demux_->addPacketFilter(
            w.pid, w.output,
            [this, slot](std::uint8_t const * d, std::size_t size) { gotData(*slot, d, size); });
        *slot = id;
        watches_.emplace(id, w);
    }
}

void Run::removeFilter(TSDemux::FilterId id)
{
    auto it = watches_.find(id);
    if (it == watches_.end() || !it->second.alive)
        return;
    it->second.alive = false;
    demux_->removeFilter(id);
    if (!it->second.section)
        return;
    bool left = false;
    for (auto const & [other, w] : watches_)
        left = left || (w.alive && w.section && w.pid == it->second.pid);
    if (!left)
        feedChecksCrc_.erase(it->second.pid);
}

void Run::inCall()
{
    // A filter's call may change the filters.
    unsigned const what = in_.below(16);
    if (what == 0)
        addFilter();
    else if (what == 1 && !watches_.empty())
        removeFilter(std::next(watches_.begin(), long(in_.below(watches_.size())))->first);
}

void Run::gotSection(TSDemux::FilterId id, std::uint8_t const * s, std::size_t size, bool bad)
{
    auto it = watches_.find(id);
    expect(it != watches_.end() && it->second.alive, "only live filters are called");
    Watch & w = it->second;
    expect(size >= 3 && size <= 4096, "a section is 3 to 4096 bytes");
    expectEq(long(3 + ((s[1] & 0x0F) << 8 | s[2])), long(size), "a section is whole");
    expect(matches(w.sec, s, size), "the section matches its filter");
    bool const crcWrong = (s[1] & 0x80) && velk::crc32Mpeg2(s, size) != 0;
    bool const checks = feedChecksCrc_.at(w.pid);
    if (bad)
        expect(checks && crcWrong, "the CRC sink gets checked sections with a wrong CRC");
    else if (checks)
        expect(!crcWrong, "a checked section has a correct CRC");
    ++w.got;
    inCall();
}

void Run::gotData(TSDemux::FilterId id, std::uint8_t const * d, std::size_t size)
{
    auto it = watches_.find(id);
    expect(it != watches_.end() && it->second.alive, "only live filters are called");
    Watch & w = it->second;
    if (w.output == TSDemux::Output::Packet || w.pid == TSDemux::allPids) {
        expectEq(long(ts), long(size), "a packet is 188 bytes");
        expectEq(0x47, d[0], "a packet starts with the sync byte");
        if (w.pid != TSDemux::allPids)
            expectEq(w.pid, velk::tsPid(d), "a packet has the filter's PID");
    } else {
        expect(size >= 1 && size <= 184, "a payload is 1 to 184 bytes");
    }
    ++w.got;
    inCall();
}

void Run::feed(std::vector<std::uint8_t> const & bytes)
{
    unsigned const cut = in_.byte();
    std::size_t const piece = cut < 64 ? bytes.size() : cut < 128 ? ts : cut < 160 ? 1 : cut;
    if (verbose)
        std::fprintf(stderr, "feed %zu bytes in pieces of %zu\n", bytes.size(), piece);
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        std::size_t const n = std::min(piece, bytes.size() - at);
        demux_->feed(bytes.data() + at, n);
        fed_ += n;
        expectEq(long(fed_), long(demux_->stats().bytes), "every byte is counted");
    }
}

void Run::feedPackets()
{
    // Packets of the filtered PIDs from a short description each, so that
    // the fuzzer reaches reassembly without finding sync bytes itself.
    std::vector<std::uint8_t> bytes;
    for (unsigned n = 1 + in_.below(8); n-- > 0;) {
        std::uint8_t p[ts];
        unsigned const which = in_.below(4);
        velk::fuzz::tsPacketFrom(in_, pids[which], cc_[which], p);
        bytes.insert(bytes.end(), p, p + ts);
        if (rs_)
            bytes.insert(bytes.end(), 16, in_.byte());
    }
    feed(bytes);
}

void Run::step()
{
    switch (in_.below(6)) {
    case 0: {
        std::string const s = in_.bytes(in_.below(4 * ts + 1));
        feed(std::vector<std::uint8_t>(s.begin(), s.end()));
        break;
    }
    case 1:
    case 2: feedPackets(); break;
    case 3: addFilter(); break;
    case 4:
        if (!watches_.empty())
            removeFilter(std::next(watches_.begin(), long(in_.below(watches_.size())))->first);
        break;
    default: break;
    }
}

void Run::finish()
{
    demux_->end();
    TSDemux::Stats const & s = demux_->stats();
    expectEq(long(fed_), long(s.bytes), "every byte is counted");
    expect(s.truncatedBytes < 204, "less than a packet is truncated");
    expectEq(long(s.skippedBytes), long(resynced_), "every skipped byte is reported");
    // The kernel's search may take bytes twice; the search for a packet
    // size accounts for every byte once.
    if (framing_ == TSDemux::Framing::Detect)
        expectEq(long(s.bytes), long(packetBytes_ + s.skippedBytes + s.truncatedBytes),
                 "each byte is a packet's, skipped or truncated");
    if (verbose)
        std::fprintf(stderr, "bytes %llu packets %llu size %zu skipped %llu truncated %llu\n",
                     (unsigned long long)s.bytes, (unsigned long long)s.packets,
                     demux_->packetSize(), (unsigned long long)s.skippedBytes,
                     (unsigned long long)s.truncatedBytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const * data, std::size_t size)
{
    FuzzInput in(data, size);
    Run run(in);
    for (unsigned n = 0; n < maxSteps && !in.empty(); ++n)
        run.step();
    run.finish();
    return 0;
}
