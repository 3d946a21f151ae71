// SPDX-License-Identifier: BSD-2-Clause
// The emulated adapter's device layer: arbitrary bytes and
// packets made from the input go through Demux::feed() in pieces of any
// size, between reads, polls and ioctls of section filters, transport-stream
// taps and the DVR device, as programs drive them through the file system.
//
// What the readers see is checked against rules taken from outside the
// demux: a section filter's read stream is whole sections (3 bytes of header
// plus section_length, at most 4096) that match the filter, with a correct
// CRC where the PID's feed checks it, and one at most per start of a
// one-shot filter; a tap's stream is whole 188-byte packets with the sync
// byte and a tapped PID; poll reports data exactly when a read gets data
// or an error, and never writability; the statistics count what was read.
// A reader resynchronises only where the device says data was lost
// (EOVERFLOW), as a program has to.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>
#include <fcntl.h>
#include <poll.h>
#include "Packets/MPEG_DVBBundle/Crc32.hh"
#include "tools/dvbemu/Demux.hh"
#include "fuzz/FuzzInput.hh"
#include "fuzz/TSPacketInput.hh"

namespace {

using velk::crc32Mpeg2;
using velk::dvbemu::Demux;
using velk::dvbemu::ReadRequest;
using velk::fuzz::FuzzInput;
using velk::fuzz::expect;
using velk::fuzz::expectEq;

constexpr std::size_t ts = 188;
constexpr std::uint16_t sectionPids[] = {500, 0x0000, 0x0012, 0x1FFF};
constexpr std::uint16_t tapPids[] = {271, 500, 0x2000};
constexpr unsigned maxFilters = 8;
constexpr unsigned maxSteps = 512;

/// With VELK_FUZZ_VERBOSE set, each step and the closing statistics go to
/// standard error, for following an input.
bool const verbose = std::getenv("VELK_FUZZ_VERBOSE") != nullptr;

template <class... Args>
void trace(char const * format, Args... args)
{
    if (verbose)
        std::fprintf(stderr, format, args...);
}

/// What the reader of one filter knows and has seen.
struct Reader
{
    unsigned id = 0;
    bool open = false;
    bool section = false;     // a section filter, else a PES filter
    bool started = false;
    dmx_sct_filter_params sec{};
    dmx_pes_filter_params pes{};
    std::vector<std::uint8_t> partial;  // bytes of the section or packet being read
    unsigned sinceStart = 0;            // whole sections since the last start
    std::size_t bufferSize = Demux::defaultBufferSize;
    std::uint64_t sections = 0;
    std::uint64_t bytes = 0;
};

class Run
{
public:
    explicit Run(FuzzInput & in)
        : in_(in), demux_([this] { return clock_; })
    {}

    void configure();
    void step();
    void drain();

private:
    FuzzInput & in_;
    std::uint64_t clock_ = 0;
    Demux demux_;
    std::vector<Reader> readers_;
    std::vector<std::uint8_t> dvrPartial_;
    std::set<std::uint16_t> tapped_;
    std::map<std::uint16_t, bool> feedChecksCrc_;  // by PID, while a section filter is started
    bool dvrOpen_ = false;
    std::size_t dvrSize_ = Demux::dvrBufferSize;
    unsigned dvrWriters_ = 0;
    std::uint64_t dvrBytes_ = 0;
    std::uint8_t cc_[4] = {};

    Reader * pick();
    void openFilter();
    void setSectionFilter(Reader & r);
    void setTap(Reader & r);
    void started(Reader & r, int result);
    void stopped(Reader & r);

    void feedRaw();
    void feedPackets();
    void feed(std::vector<std::uint8_t> const & bytes);
    bool read(Reader & r, std::size_t count);
    bool readDvr(std::size_t count);
    void ioctl();
    void checkSection(Reader & r);
    void checkPackets(std::vector<std::uint8_t> & partial, std::set<std::uint16_t> const & pids);
    void checkStats();
};

Reader * Run::pick()
{
    if (readers_.empty())
        return nullptr;
    Reader & r = readers_[in_.below(readers_.size())];
    return r.open ? &r : nullptr;
}

void Run::started(Reader & r, int result)
{
    // Starting a started filter restarts it.
    stopped(r);
    if (result != 0)
        return;
    r.started = true;
    r.sinceStart = 0;
    if (r.section) {
        // The first section filter started on a PID makes the PID's feed,
        // and decides whether it checks CRCs, for as long as it lives.
        feedChecksCrc_.emplace(r.sec.pid, r.sec.flags & DMX_CHECK_CRC);
    } else if (r.pes.output == DMX_OUT_TS_TAP) {
        tapped_.insert(r.pes.pid);
    }
}

void Run::stopped(Reader & r)
{
    bool const was = r.started;
    r.started = false;
    r.partial.clear();
    if (!was || !r.section)
        return;
    // The feed goes with the last started filter of its PID.
    if (std::none_of(readers_.begin(), readers_.end(), [&](Reader const & o) {
            return o.open && o.started && o.section && o.sec.pid == r.sec.pid;
        }))
        feedChecksCrc_.erase(r.sec.pid);
}

void Run::setSectionFilter(Reader & r)
{
    dmx_sct_filter_params p;
    std::memset(&p, 0, sizeof p);
    p.pid = sectionPids[in_.below(4)];
    unsigned const flags = in_.byte();
    p.flags = (flags & 1 ? DMX_CHECK_CRC : 0) | (flags & 2 ? DMX_ONESHOT : 0)
        | (flags & 4 ? 0 : DMX_IMMEDIATE_START);
    p.timeout = flags & 8 ? 1 + in_.below(50) : 0;
    // Table id, then a few more filter bytes with masks and mode bits.
    p.filter.filter[0] = in_.byte();
    p.filter.mask[0] = flags & 16 ? 0xFF : in_.byte();
    for (unsigned k = 1 + in_.below(4); k-- > 1;) {
        unsigned const i = 1 + in_.below(DMX_FILTER_SIZE - 1);
        p.filter.filter[i] = in_.byte();
        p.filter.mask[i] = in_.byte();
        p.filter.mode[i] = flags & 32 ? in_.byte() : 0;
    }
    stopped(r);
    int const result = demux_.ioctl(r.id, DMX_SET_FILTER, 0, &p, sizeof p);
    trace("filter %u: section filter pid %u flags %#x timeout %u\n", r.id, p.pid, p.flags, p.timeout);
    expectEq(0, result, "section filter set");
    r.section = true;
    r.sec = p;
    if (p.flags & DMX_IMMEDIATE_START)
        started(r, result);
}

void Run::setTap(Reader & r)
{
    dmx_pes_filter_params p;
    std::memset(&p, 0, sizeof p);
    p.pid = tapPids[in_.below(3)];
    p.input = DMX_IN_FRONTEND;
    unsigned const which = in_.below(3);
    p.output = which == 0 ? DMX_OUT_TS_TAP : which == 1 ? DMX_OUT_TSDEMUX_TAP : DMX_OUT_TAP;
    p.pes_type = DMX_PES_OTHER;
    p.flags = DMX_IMMEDIATE_START;
    stopped(r);
    int const result = demux_.ioctl(r.id, DMX_SET_PES_FILTER, 0, &p, sizeof p);
    trace("filter %u: PES filter pid %u output %d\n", r.id, p.pid, int(p.output));
    expectEq(0, result, "PES filter set");
    r.section = false;
    r.pes = p;
    started(r, result);
}

void Run::openFilter()
{
    if (readers_.size() >= maxFilters)
        return;
    Reader r;
    expectEq(0, demux_.openFilter(r.id), "filter opened");
    r.open = true;
    readers_.push_back(r);
    Reader & nr = readers_.back();
    if (in_.below(4) == 0)
        setTap(nr);
    else
        setSectionFilter(nr);
}

void Run::configure()
{
    for (unsigned n = 1 + in_.below(4); n-- > 0;)
        openFilter();
    if (in_.flag()) {
        expectEq(0, demux_.openDvr(O_RDONLY), "dvr0 opened");
        dvrOpen_ = true;
    }
}

void Run::feed(std::vector<std::uint8_t> const & bytes)
{
    // In pieces, as the stream arrives from the frontend: whole packets,
    // single bytes, or cuts anywhere.
    unsigned const cut = in_.byte();
    std::size_t piece = cut < 64 ? bytes.size() : cut < 128 ? ts : cut < 160 ? 1 : cut;
    trace("feed %zu bytes in pieces of %zu%s\n", bytes.size(), piece, dvrWriters_ ? " into dvr0" : "");
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        std::size_t const n = std::min(piece, bytes.size() - at);
        if (dvrWriters_)
            demux_.writeDvr(bytes.data() + at, n);
        else
            demux_.feed(bytes.data() + at, n);
    }
}

void Run::feedRaw()
{
    std::string const s = in_.bytes(in_.below(4 * ts + 1));
    feed(std::vector<std::uint8_t>(s.begin(), s.end()));
}

void Run::feedPackets()
{
    // Packets of the filtered PIDs, from a short description each: the
    // fuzzer reaches reassembly without having to find sync bytes and
    // packet boundaries itself.
    std::vector<std::uint8_t> bytes;
    for (unsigned n = 1 + in_.below(8); n-- > 0;) {
        std::uint8_t p[ts];
        unsigned const which = in_.below(5);
        std::uint16_t const pid = which < 4 ? sectionPids[which] : tapPids[0];
        velk::fuzz::tsPacketFrom(in_, pid, cc_[which % 4], p);
        bytes.insert(bytes.end(), p, p + ts);
    }
    feed(bytes);
}

/// A match as the demux defines it: byte 0 against filter byte 0, section
/// bytes 3 to 17 against filter bytes 1 to 15 (a section that ends before a
/// masked byte does not match); masked bits without a mode bit must be
/// equal, and when there are masked bits with a mode bit, at least one of
/// them must differ.
bool matches(dmx_sct_filter_params const & p, std::vector<std::uint8_t> const & s)
{
    bool differ = false, wantDiffer = false;
    for (unsigned i = 0; i < DMX_FILTER_SIZE; ++i) {
        std::size_t const at = i == 0 ? 0 : i + 2;
        std::uint8_t const mask = p.filter.mask[i], mode = p.filter.mode[i];
        if (mask && at >= s.size())
            return false;
        std::uint8_t const x = std::uint8_t((at < s.size() ? s[at] : 0) ^ p.filter.filter[i]);
        if (x & mask & ~mode)
            return false;
        wantDiffer = wantDiffer || (mask & mode);
        differ = differ || (x & mask & mode);
    }
    return !wantDiffer || differ;
}

void Run::checkSection(Reader & r)
{
    // The section read so far is complete when its header says so.
    if (r.partial.size() < 3)
        return;
    std::size_t const size = 3 + ((r.partial[1] & 0x0F) << 8 | r.partial[2]);
    expect(size <= 4096, "a section is at most 4096 bytes");
    expect(r.partial.size() <= size, "a read does not run into the next section");
    if (r.partial.size() < size)
        return;
    expect(matches(r.sec, r.partial), "the section matches its filter");
    if ((r.partial[1] & 0x80) && feedChecksCrc_.at(r.sec.pid))
        expectEq(0, long(crc32Mpeg2(r.partial.data(), size)), "the CRC of a checked section");
    ++r.sections;
    ++r.sinceStart;
    if (r.sec.flags & DMX_ONESHOT)
        expect(r.sinceStart <= 1, "one section per start of a one-shot filter");
    r.partial.clear();
}

void Run::checkPackets(std::vector<std::uint8_t> & partial, std::set<std::uint16_t> const & pids)
{
    std::size_t at = 0;
    for (; partial.size() - at >= ts; at += ts) {
        expectEq(0x47, partial[at], "a tapped packet starts with the sync byte");
        std::uint16_t const pid = std::uint16_t((partial[at + 1] & 0x1F) << 8 | partial[at + 2]);
        expect(pids.count(pid) || pids.count(0x2000), "a tapped packet has a tapped PID");
    }
    partial.erase(partial.begin(), partial.begin() + at);
}

bool Run::read(Reader & r, std::size_t count)
{
    unsigned const mask = demux_.poll(r.id);
    expect(!(mask & (POLLOUT | POLLWRNORM)), "a filter never polls writable");
    ReadRequest req;
    req.count = count;
    req.nonblock = true;
    expect(demux_.read(r.id, req), "a non-blocking read completes");
    trace("read filter %u count %zu: %zu bytes, error %d, poll %#x\n", r.id, count,
          req.data.size(), req.error, mask);
    expect(req.data.size() <= count, "a read returns at most the count");
    bool const got = !req.data.empty() || (req.error && req.error != EAGAIN);
    if (r.started)
        expectEq(got, bool(mask & POLLIN), "poll says whether a read gets something");
    if (req.error) {
        expect(req.data.empty(), "a failed read returns no bytes");
        expect(req.error == EAGAIN || req.error == EOVERFLOW || req.error == ETIMEDOUT,
               "a read fails with EAGAIN, EOVERFLOW or ETIMEDOUT");
        if (req.error != EAGAIN)
            r.partial.clear();  // data was lost: the stream resumes at a boundary
        return req.error != EAGAIN;
    }
    r.bytes += req.data.size();
    if (r.section) {
        // A short read ends at the end of a section at the latest.
        r.partial.insert(r.partial.end(), req.data.begin(), req.data.end());
        checkSection(r);
    } else if (r.pes.output == DMX_OUT_TSDEMUX_TAP) {
        r.partial.insert(r.partial.end(), req.data.begin(), req.data.end());
        checkPackets(r.partial, {r.pes.pid});
    }
    return !req.data.empty();
}

bool Run::readDvr(std::size_t count)
{
    if (!dvrOpen_)
        return false;
    unsigned const mask = demux_.pollDvr(O_RDONLY);
    expect(!(mask & (POLLOUT | POLLWRNORM)), "dvr0 never polls writable for its reader");
    ReadRequest req;
    req.count = count;
    req.nonblock = true;
    expect(demux_.readDvr(req), "a non-blocking read completes");
    trace("read dvr0 count %zu: %zu bytes, error %d, poll %#x\n", count, req.data.size(),
          req.error, mask);
    expect(req.data.size() <= count, "a read returns at most the count");
    bool const got = !req.data.empty() || (req.error && req.error != EAGAIN);
    expectEq(got, bool(mask & POLLIN), "poll says whether a read of dvr0 gets something");
    if (req.error) {
        expect(req.error == EAGAIN || req.error == EOVERFLOW, "dvr0 fails with EAGAIN or EOVERFLOW");
        if (req.error == EOVERFLOW)
            dvrPartial_.clear();
        return req.error != EAGAIN;
    }
    dvrBytes_ += req.data.size();
    dvrPartial_.insert(dvrPartial_.end(), req.data.begin(), req.data.end());
    checkPackets(dvrPartial_, tapped_);
    return !req.data.empty();
}

void Run::ioctl()
{
    Reader * r = pick();
    unsigned const what = in_.below(7);
    if (what == 6) {
        // dvr0's own request, and its writers: the demux then reads from memory.
        if (in_.flag()) {
            unsigned long const size = in_.flag() ? 10 * ts * 1024 : ts * (1 + in_.below(8)) + 1;
            int const result = demux_.dvrIoctl(DMX_SET_BUFFER_SIZE, size);
            trace("dvr0: buffer size %lu\n", size);
            expectEq(0, result, "dvr0 buffer size set");
            if (dvrOpen_ && size != dvrSize_) {
                dvrPartial_.clear();
                dvrSize_ = size;
            }
        } else if (dvrWriters_ && in_.flag()) {
            demux_.closeDvr(O_WRONLY);
            --dvrWriters_;
        } else {
            expectEq(0, demux_.openDvr(O_WRONLY), "dvr0 opened for writing");
            ++dvrWriters_;
        }
        expectEq(dvrWriters_ == 0, demux_.frontendConnected(), "writers switch the input");
        return;
    }
    if (!r)
        return;
    trace("filter %u: request %u\n", r->id, what);
    switch (what) {
    case 0: {
        int const result = demux_.ioctl(r->id, DMX_START, 0, nullptr, 0);
        expectEq(0, result, "a set filter starts");
        started(*r, result);
        break;
    }
    case 1:
        expectEq(0, demux_.ioctl(r->id, DMX_STOP, 0, nullptr, 0), "a filter stops");
        stopped(*r);
        break;
    case 2: {
        unsigned long const size = in_.flag() ? Demux::defaultBufferSize : 1 + in_.below(6000);
        int const result = demux_.ioctl(r->id, DMX_SET_BUFFER_SIZE, size, nullptr, 0);
        trace("filter %u: buffer size %lu: %d\n", r->id, size, result);
        if (r->started)
            expect(result == EBUSY || result == 0, "no new buffer size while running");
        else
            expectEq(0, result, "a stopped filter takes a buffer size");
        // The same size again changes nothing; another one is a new buffer.
        if (result == 0 && size != r->bufferSize) {
            r->partial.clear();
            r->bufferSize = size;
        }
        break;
    }
    case 3:
        expectEq(ENOTTY, demux_.ioctl(r->id, _IO('o', 99), 0, nullptr, 0), "unknown request");
        break;
    case 4:
        if (in_.flag())
            setTap(*r);
        else
            setSectionFilter(*r);
        break;
    default:
        stopped(*r);
        r->open = false;
        demux_.closeFilter(r->id);
        openFilter();
        break;
    }
}

void Run::step()
{
    switch (in_.below(8)) {
    case 0: feedRaw(); break;
    case 1:
    case 2: feedPackets(); break;
    case 3:
    case 4: {
        static std::size_t const counts[] = {1, 2, 3, 4, 17, 188, 4096, 65536};
        if (Reader * r = pick())
            read(*r, counts[in_.below(8)]);
        break;
    }
    case 5: readDvr(in_.flag() ? ts : 1 + in_.below(1024)); break;
    case 6: ioctl(); break;
    default:
        clock_ += in_.below(64);
        demux_.expire(clock_);
        break;
    }
    demux_.takeChanged();
    demux_.ready();
}

void Run::checkStats()
{
    std::vector<velk::dvbemu::FilterStats> const stats = demux_.filterStats();
    for (Reader const & r : readers_) {
        if (!r.open)
            continue;
        auto const s = std::find_if(stats.begin(), stats.end(),
                                    [&](velk::dvbemu::FilterStats const & f) { return f.id == r.id; });
        expect(s != stats.end(), "every open filter is in the statistics");
        expectEq(long(r.bytes), long(s->bytes), "bytes read, as counted");
        if (r.section)
            expectEq(long(r.sections), long(s->sections), "sections read, as counted");
    }
    expectEq(long(dvrBytes_), long(demux_.dvrStats().bytes), "dvr0 bytes read, as counted");
}

void Run::drain()
{
    // Everything the readers can still get, whole sections at a time.
    for (Reader & r : readers_)
        if (r.open)
            for (unsigned n = 0; n < 10000 && read(r, 4096);)
                ++n;
    for (unsigned n = 0; n < 100000 && readDvr(65536);)
        ++n;
    for (Reader const & r : readers_)
        if (r.open && r.started)
            expect(r.partial.empty(), "nothing is left half read");
    expect(dvrPartial_.empty(), "dvr0 holds whole packets");
    if (!dvrWriters_)
        expect(demux_.drained(), "drained after every reader read everything");
    checkStats();
    if (verbose) {
        // What an input did, for writing seeds.
        for (velk::dvbemu::FilterStats const & f : demux_.filterStats())
            std::fprintf(stderr, "filter %u %s pid %d: sections %llu packets %llu bytes %llu "
                         "crc-dropped %llu lost %llu\n", f.id, velk::dvbemu::filterKindName(f.kind), f.pid,
                         (unsigned long long)f.sections, (unsigned long long)f.packets,
                         (unsigned long long)f.bytes, (unsigned long long)f.crcDropped,
                         (unsigned long long)f.overflowLost);
        std::fprintf(stderr, "dvr0: bytes %llu lost %llu; packets in %llu\n",
                     (unsigned long long)demux_.dvrStats().bytes,
                     (unsigned long long)demux_.dvrStats().overflowLost,
                     (unsigned long long)demux_.packetsIn());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const * data, std::size_t size)
{
    FuzzInput in(data, size);
    Run run(in);
    run.configure();
    for (unsigned n = 0; n < maxSteps && !in.empty(); ++n)
        run.step();
    run.drain();
    return 0;
}
