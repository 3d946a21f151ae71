// SPDX-License-Identifier: BSD-2-Clause
#include "Packets/MPEG_DVBBundle/TSDemux.hh"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "Packets/MPEG_DVBBundle/Crc32.hh"

namespace velk {

namespace {

constexpr std::size_t matchBytes = 18;   // table id, two skipped length bytes, 15 more
constexpr std::size_t syncsToLock = 5;   // sync bytes in a row that make a packet size
constexpr std::size_t searchWindow = 4096 + (syncsToLock - 1) * 204 + 1;

bool isSync(std::uint8_t b, std::size_t size)
{
    // A 204-byte stream may still carry the inverted sync byte of the
    // first packet of eight (EN 300 421, 4.4.1); the kernel takes it too.
    return b == 0x47 || (size == 204 && b == 0xB8);
}

} // namespace

///////////////////////////////////////////////////////////////////////////
// TSSectionAssembler

void TSSectionAssembler::reset()
{
    newSection();
    unitStartSeen_ = false;
}

///////////////////////////////////////////////////////////////////////////
// TSDemux

struct TSDemux::Filter
{
    FilterId id = 0;
    std::uint16_t pid = 0;
    bool section = false;
    bool dead = false;
    // Byte i of a section against value[i] under maskAndMode (must equal)
    // and maskAndNotMode (at least one such bit must differ).
    std::array<std::uint8_t, matchBytes> value{}, maskAndMode{}, maskAndNotMode{};
    bool doneq = false;
    std::size_t covered = 1;  // a shorter section does not match
    SectionSink sectionSink;
    DataSink crcError;
    Output output = Output::Packet;
    DataSink dataSink;

    bool matches(std::uint8_t const * data, std::size_t size) const
    {
        if (size < covered)
            return false;
        // Past `covered` every mask byte is 0.
        bool differs = false;
        for (std::size_t i = 0; i < covered; ++i) {
            std::uint8_t x = value[i] ^ data[i];
            if (maskAndMode[i] & x)
                return false;
            differs |= (maskAndNotMode[i] & x) != 0;
        }
        return !doneq || differs;
    }
};

struct TSDemux::SectionFeed
{
    TSSectionAssembler assembler;
    bool checkCrc = false;
    bool restart = false;  // asked for while delivering
    std::vector<Filter *> filters;
};

struct TSDemux::Route
{
    std::unique_ptr<SectionFeed> feed;
    std::vector<Filter *> taps;
};

TSDemux::TSDemux(Framing framing)
    : framing_(framing),
      size_(framing == Framing::Packets188 ? 188 : framing == Framing::Packets204 ? 204 : 0),
      routes_(allPids + 1)
{}

TSDemux::~TSDemux() = default;

TSDemux::Route & TSDemux::route(std::uint16_t pid)
{
    auto & r = routes_[pid];
    if (!r)
        r = std::make_unique<Route>();
    return *r;
}

TSDemux::FilterId TSDemux::addSectionFilter(dmx_sct_filter_params const & params,
                                            SectionSink sink, DataSink crcError)
{
    if (params.pid >= allPids)
        throw std::invalid_argument("section filter PID past 0x1FFF");
    auto f = std::make_unique<Filter>();
    f->id = nextId_++;
    f->pid = params.pid;
    f->section = true;
    f->sectionSink = std::move(sink);
    f->crcError = std::move(crcError);
    // Byte 0 is the table id; filter bytes 1..15 meet section bytes 3..17,
    // past the two bytes of section_length. A mode bit of 1 asks the bit to
    // differ.
    for (std::size_t i = 0; i < DMX_FILTER_SIZE; ++i) {
        std::size_t at = i == 0 ? 0 : i + 2;
        std::uint8_t mask = params.filter.mask[i], mode = params.filter.mode[i];
        f->value[at] = params.filter.filter[i];
        f->maskAndMode[at] = mask & std::uint8_t(~mode);
        f->maskAndNotMode[at] = mask & mode;
        if (mask)
            f->covered = at + 1;
    }
    f->doneq = std::any_of(f->maskAndNotMode.begin(), f->maskAndNotMode.end(),
                           [](std::uint8_t b) { return b != 0; });

    Route & r = route(params.pid);
    if (!r.feed) {
        // The first filter on a PID makes its feed, and with it decides
        // whether that PID's sections are CRC-checked.
        r.feed = std::make_unique<SectionFeed>();
        r.feed->checkCrc = params.flags & DMX_CHECK_CRC;
    }
    r.feed->filters.push_back(f.get());
    if (delivering_) {
        r.feed->restart = true;
        unsettled_ = true;
    } else {
        r.feed->assembler.reset();
    }
    filters_.push_back(std::move(f));
    return filters_.back()->id;
}

TSDemux::FilterId TSDemux::addPacketFilter(std::uint16_t pid, Output output, DataSink sink)
{
    if (pid > allPids)
        throw std::invalid_argument("packet filter PID past 0x2000");
    auto f = std::make_unique<Filter>();
    f->id = nextId_++;
    f->pid = pid;
    f->output = output;
    f->dataSink = std::move(sink);
    route(pid).taps.push_back(f.get());
    filters_.push_back(std::move(f));
    return filters_.back()->id;
}

void TSDemux::removeFilter(FilterId id)
{
    auto it = std::find_if(filters_.begin(), filters_.end(),
                           [id](auto const & f) { return f->id == id && !f->dead; });
    if (it == filters_.end())
        return;
    (*it)->dead = true;
    unsettled_ = true;
    if (Route * r = routes_[(*it)->pid].get(); r && r->feed && (*it)->section)
        r->feed->restart = true;  // the kernel restarts the feed for the filters left on it
    if (!delivering_)
        settle();
}

void TSDemux::settle()
{
    if (!unsettled_)
        return;
    unsettled_ = false;
    auto dead = [](Filter * f) { return f->dead; };
    for (auto & r : routes_) {
        if (!r)
            continue;
        r->taps.erase(std::remove_if(r->taps.begin(), r->taps.end(), dead), r->taps.end());
        if (r->feed) {
            auto & list = r->feed->filters;
            list.erase(std::remove_if(list.begin(), list.end(), dead), list.end());
            if (list.empty())
                r->feed.reset();
            else if (r->feed->restart) {
                r->feed->restart = false;
                r->feed->assembler.reset();
            }
        }
        if (!r->feed && r->taps.empty())
            r.reset();
    }
    filters_.erase(std::remove_if(filters_.begin(), filters_.end(),
                                  [](auto const & f) { return f->dead; }),
                   filters_.end());
}

std::size_t TSDemux::pendingSectionBytes(std::uint16_t pid) const
{
    Route const * r = pid < allPids ? routes_[pid].get() : nullptr;
    return r && r->feed ? r->feed->assembler.pending() : 0;
}

bool TSDemux::notTransportStream() const
{
    return stats_.packets == 0 && stats_.bytes > 0
        && (stats_.bytes >= syncSearchLimit || ended_);
}

void TSDemux::skipped(std::uint64_t n)
{
    stats_.skippedBytes += n;
    pendingSkip_ += n;
}

void TSDemux::synced()
{
    std::uint64_t n = pendingSkip_;
    pendingSkip_ = 0;
    ++stats_.resyncs;
    if (resync_)
        resync_(n);
}

void TSDemux::feed(std::uint8_t const * data, std::size_t size)
{
    stats_.bytes += size;
    if (framing_ == Framing::Detect)
        feedDetect(data, size);
    else
        feedFixed(data, size);
}

inline void TSDemux::sizedPacket(std::uint8_t const * p)
{
    if (p[0] == 0x47) {
        packet(p);
        return;
    }
    std::uint8_t copy[tsPacketSize];
    std::memcpy(copy, p, tsPacketSize);
    copy[0] = 0x47;
    packet(copy);
}

void TSDemux::feedFixed(std::uint8_t const * data, std::size_t size)
{
    // The kernel's packet search (dvb_dmx_swfilter): a packet split over
    // two calls is completed first; garbage is skipped up to the next sync
    // byte, backing up one packet when that lands on a sync byte too.
    if (size == 0)
        return;
    std::size_t const s = size_;
    std::size_t p = 0;
    if (tsbufFill_) {
        std::size_t need = s - tsbufFill_;
        if (size < need) {
            std::memcpy(tsbuf_ + tsbufFill_, data, size);
            tsbufFill_ += size;
            return;
        }
        std::memcpy(tsbuf_ + tsbufFill_, data, need);
        if (pendingSkip_)
            synced();
        sizedPacket(tsbuf_);
        tsbufFill_ = 0;
        p = need;
    }
    for (;;) {
        std::size_t start = p;
        while (p < size && !isSync(data[p], s))
            ++p;
        if (p != start) {
            if (p >= s && isSync(data[p - s], s))
                p -= s;
            if (p > start)
                skipped(p - start);
        }
        if (p >= size || size - p < s)
            break;
        if (pendingSkip_)
            synced();
        sizedPacket(data + p);
        p += s;
    }
    if (p < size) {
        std::memcpy(tsbuf_, data + p, size - p);
        tsbufFill_ = size - p;
    }
}

std::size_t TSDemux::runLocked(std::uint8_t const * data, std::size_t size)
{
    // A packet is taken when the next one starts right after it; the last
    // one waits for the next byte. One whose successor is missing is held
    // until sync is found again: it was whole if that is a packet's length
    // or more away.
    std::size_t const s = size_;
    std::size_t p = 0;
    for (; size - p > s; p += s) {
        if (!isSync(data[p + s], s)) {
            std::memcpy(held_, data + p, s);
            hasHeld_ = true;
            locked_ = false;
            return p;
        }
        sizedPacket(data + p);
    }
    return p;
}

std::size_t TSDemux::drain(bool atEnd)
{
    // Takes what it can from buf_: whole packets while in sync, else the
    // bytes that cannot start a run of sync bytes.
    std::uint8_t const * d = buf_.data();
    std::size_t const n = buf_.size();
    std::size_t p = 0;
    while (p < n) {
        if (locked_) {
            p += runLocked(d + p, n - p);
            if (locked_)
                break;  // a partial packet
            continue;
        }
        // The first 0x47 that starts syncsToLock sync bytes a packet size
        // apart; 188 is tried first.
        auto sizeAt = [&](std::size_t i, bool & wait) -> std::size_t {
            for (std::size_t s : {std::size_t(188), std::size_t(204)}) {
                if (!isSync(d[i], s))
                    continue;
                bool ok = true;
                for (std::size_t k = 1; k < syncsToLock && ok; ++k) {
                    std::size_t at = i + k * s;
                    if (at >= n) {
                        // At the end of the stream what there is must agree.
                        if (!atEnd) {
                            wait = true;
                            return 0;
                        }
                        ok = i + s <= n;
                        break;
                    }
                    ok = isSync(d[at], s);
                }
                if (ok)
                    return s;
            }
            return 0;
        };
        std::size_t found = 0, i = p;
        bool wait = false;
        for (; i < n; ++i)
            if ((d[i] == 0x47 || d[i] == 0xB8) && ((found = sizeAt(i, wait)) || wait))
                break;
        skipped(i - p);
        p = i;
        if (!found)
            break;
        if (hasHeld_) {
            hasHeld_ = false;
            if (pendingSkip_ >= size_) {
                pendingSkip_ -= size_;
                stats_.skippedBytes -= size_;
                sizedPacket(held_);
            }
        }
        if (pendingSkip_)
            synced();
        size_ = found;
        locked_ = true;
    }
    return p;
}

void TSDemux::feedDetect(std::uint8_t const * data, std::size_t size)
{
    while (size) {
        if (locked_ && buf_.size() == size_ && isSync(data[0], size_)) {
            // A whole packet held back, and the next one starts: the common
            // case of a stream fed a packet at a time.
            sizedPacket(buf_.data());
            buf_.clear();
            continue;
        }
        if (locked_ && !buf_.empty()) {
            // The held-back tail, completed with the next packet's first byte.
            std::size_t need = size_ + 1 - buf_.size();
            if (size < need) {
                buf_.insert(buf_.end(), data, data + size);
                return;
            }
            buf_.insert(buf_.end(), data, data + need);
            buf_.erase(buf_.begin(), buf_.begin() + long(drain(false)));
            if (locked_ && buf_.size() == 1) {
                buf_.clear();
                need -= 1;  // that byte starts the next packet, taken from data
            }
            data += need;
            size -= need;
            continue;
        }
        if (locked_) {
            std::size_t used = runLocked(data, size);
            data += used;
            size -= used;
            if (locked_) {
                buf_.assign(data, data + size);
                return;
            }
        }
        std::size_t take = std::min(size, searchWindow - buf_.size());
        buf_.insert(buf_.end(), data, data + take);
        data += take;
        size -= take;
        buf_.erase(buf_.begin(), buf_.begin() + long(drain(false)));
    }
}

void TSDemux::end()
{
    if (ended_)
        return;
    ended_ = true;
    if (framing_ == Framing::Detect) {
        buf_.erase(buf_.begin(), buf_.begin() + long(drain(true)));
        if (locked_ && buf_.size() >= size_) {
            sizedPacket(buf_.data());
            buf_.erase(buf_.begin(), buf_.begin() + long(size_));
        }
        if (locked_) {
            stats_.truncatedBytes += buf_.size();
        } else {
            skipped(buf_.size());
            if (hasHeld_ && pendingSkip_ >= size_) {
                pendingSkip_ -= size_;
                stats_.skippedBytes -= size_;
                sizedPacket(held_);
            }
        }
        hasHeld_ = false;
        buf_.clear();
    } else {
        stats_.truncatedBytes += tsbufFill_;
        tsbufFill_ = 0;
    }
    if (pendingSkip_ && resync_)
        resync_(pendingSkip_);
    pendingSkip_ = 0;
}

void TSDemux::packet(std::uint8_t const * ts)
{
    // Most packets of a multiplex go to no filter: they cost a lookup, and
    // the delivery's set-up is kept out of their way.
    ++stats_.packets;
    Route * r = routes_[tsPid(ts)].get();
    Route * all = routes_[allPids].get();
    if (r || all)
        deliver(ts, r, all);
}

void TSDemux::deliver(std::uint8_t const * ts, Route * r, Route * all)
{
    ++delivering_;
    if (r && r->feed) {
        SectionFeed & feed = *r->feed;
        feed.assembler.packet(ts, [&](std::uint8_t const * data, std::size_t size) {
            section(feed, data, size);
        });
    }
    if (all || (r && !r->taps.empty()))
        tap(ts, r, all);
    if (--delivering_ == 0 && unsettled_)
        settle();
}

void TSDemux::tap(std::uint8_t const * ts, Route * r, Route * all)
{
    for (Route * route : {r, all}) {
        if (!route)
            continue;
        for (std::size_t i = 0, n = route->taps.size(); i < n; ++i) {
            Filter & f = *route->taps[i];
            if (f.dead)
                continue;
            if (f.output == Output::Packet || route == all) {
                f.dataSink(ts, tsPacketSize);
            } else if (std::size_t payload = tsPayloadSize(ts)) {
                f.dataSink(ts + tsPacketSize - payload, payload);
            }
        }
    }
}

void TSDemux::section(SectionFeed & feed, std::uint8_t const * data, std::size_t size)
{
    // Only sections with section_syntax_indicator set carry a CRC.
    bool const bad = feed.checkCrc && (data[1] & 0x80) && crc32Mpeg2(data, size) != 0;
    for (std::size_t i = 0, n = feed.filters.size(); i < n; ++i) {
        Filter & f = *feed.filters[i];
        if (f.dead || !f.matches(data, size))
            continue;
        if (!bad)
            f.sectionSink(data, size);
        else if (f.crcError)
            f.crcError(data, size);
    }
}

} // namespace velk
