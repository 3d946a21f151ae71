// SPDX-License-Identifier: BSD-2-Clause
#include "Socket/TSDemuxHandles.hh"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <typeinfo>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

#include "Socket/SocketHandle.hh"
#include "Utils/Exception.hh"

namespace velk {

namespace detail {

/// A filter's buffer with the kernel's accounting: of `size` bytes,
/// `size - 1` are usable, and a write that does not fit whole is refused.
class ByteRing
{
public:
    explicit ByteRing(std::size_t size) : data_(size) {}

    std::size_t size() const { return data_.size(); }
    std::size_t used() const { return used_; }
    std::size_t room() const { return data_.size() - used_ - 1; }
    bool empty() const { return used_ == 0; }
    void clear() { head_ = used_ = 0; }

    bool write(std::uint8_t const * p, std::size_t n)
    {
        if (n > room())
            return false;
        std::size_t tail = (head_ + used_) % data_.size();
        std::size_t first = std::min(n, data_.size() - tail);
        std::memcpy(data_.data() + tail, p, first);
        if (first < n)
            std::memcpy(data_.data(), p + first, n - first);
        used_ += n;
        return true;
    }

    std::size_t read(char * out, std::size_t n)
    {
        n = std::min(n, used_);
        std::size_t first = std::min(n, data_.size() - head_);
        std::memcpy(out, data_.data() + head_, first);
        if (first < n)
            std::memcpy(out + first, data_.data(), n - first);
        head_ = (head_ + n) % data_.size();
        used_ -= n;
        return n;
    }

private:
    std::vector<std::uint8_t> data_;
    std::size_t head_ = 0;
    std::size_t used_ = 0;
};

class SoftwareDemuxCore
{
public:
    explicit SoftwareDemuxCore(TSDemux::Framing framing) : demux(framing) {}

    TSDemux demux;
    std::vector<SoftwareDemuxFilter *> filters;
    SoftwareDemuxFilter * dvr = nullptr;
    std::uint64_t dvrPacket = 0;  // number of the packet last passed to the DVR
    std::uint64_t lost = 0;
    bool ended = false;
    std::function<void()> onRead;
};

class SoftwareDemuxFilter
{
public:
    enum class Type { None, Section, Pes };

    SoftwareDemuxFilter(std::shared_ptr<SoftwareDemuxCore> c, TSDemuxProtocol const & p, int s,
                        bool isDvr)
        : core(std::move(c)), protocol(p), signal(s), dvr(isDvr),
          ring(isDvr ? SoftwareDemux::dvrBufferSize : SoftwareDemux::defaultBufferSize)
    {
        core->filters.push_back(this);
    }

    ~SoftwareDemuxFilter()
    {
        detached = true;
        ::close(signal);
        stop();
        if (core->dvr == this)
            core->dvr = nullptr;
        core->filters.erase(std::find(core->filters.begin(), core->filters.end(), this));
    }

    bool running() const { return started && !done; }
    /// Its packets go to the DVR handle's buffer, not its own.
    bool tsTap() const { return running() && type == Type::Pes && pes.output == DMX_OUT_TS_TAP; }

    // The tables that tell a receiver which other filters to set.
    static bool steers(std::uint8_t tableId) { return tableId <= 0x02; }

    void flush()
    {
        ring.clear();
        sections.clear();
        tablesHeld = 0;
        offset = 0;
        error = 0;
    }

    void start()
    {
        if (type == Type::None)
            throw SystemException(EINVAL);
        stop();
        flush();
        done = false;
        TSDemux & d = core->demux;
        if (type == Type::Section) {
            id = d.addSectionFilter(sec, [this](std::uint8_t const * s, std::size_t n) { section(s, n); });
        } else {
            switch (pes.output) {
            case DMX_OUT_TS_TAP:
                id = d.addPacketFilter(pes.pid, TSDemux::Output::Packet,
                                       [this](std::uint8_t const * p, std::size_t n) { toDvr(p, n); });
                break;
            case DMX_OUT_TSDEMUX_TAP:
                id = d.addPacketFilter(pes.pid, TSDemux::Output::Packet,
                                       [this](std::uint8_t const * p, std::size_t n) { data(p, n); });
                break;
            case DMX_OUT_TAP:
                id = d.addPacketFilter(pes.pid, TSDemux::Output::Payload,
                                       [this](std::uint8_t const * p, std::size_t n) { data(p, n); });
                break;
            default:
                break;  // no decoder behind this demux
            }
        }
        started = true;
        passesTables = mayPassTables();
        update();
    }

    void stop()
    {
        if (!started)
            return;
        if (id)
            core->demux.removeFilter(id);
        id = 0;
        started = false;
        flush();
        update();
    }

    void section(std::uint8_t const * s, std::size_t n)
    {
        if (error) {
            ++core->lost;
            return;
        }
        if (done)
            return;
        if (ring.write(s, n)) {
            sections.push_back({n, steers(s[0])});
            tablesHeld += sections.back().steers;
        }
        else
            lose();
        if (sec.flags & DMX_ONESHOT)
            done = true;
        update();
    }

    void data(std::uint8_t const * p, std::size_t n)
    {
        if (error)
            ++core->lost;
        else if (!ring.write(p, n))
            lose();
        update();
    }

    void toDvr(std::uint8_t const * p, std::size_t n)
    {
        // A packet goes to the DVR once, however many TS-tap filters take it.
        std::uint64_t const packet = core->demux.stats().packets;
        if (!core->dvr || core->dvrPacket == packet)
            return;
        core->dvrPacket = packet;
        core->dvr->data(p, n);
    }

    void lose()
    {
        error = EOVERFLOW;
        ++core->lost;
    }

    /// How many packets can go in without a loss.
    std::size_t packetRoom() const
    {
        if (!running() || tsTap())
            return SIZE_MAX;
        if (type == Type::Pes && pes.output == DMX_OUT_DECODER)
            return SIZE_MAX;
        if (error)
            return 0;
        if (type == Type::Pes)
            return ring.room() / 188;
        std::size_t pending = core->demux.pendingSectionBytes(sec.pid);
        return ring.room() > pending ? (ring.room() - pending) / 184 : 0;
    }

    /// A section it passes may be a PAT, CAT or PMT.
    bool maySteer() const { return running() && passesTables; }

    bool mayPassTables() const
    {
        if (type != Type::Section)
            return false;
        std::uint8_t const equal = sec.filter.mask[0] & std::uint8_t(~sec.filter.mode[0]);
        for (std::uint8_t t = 0; steers(t); ++t)
            if (((t ^ sec.filter.filter[0]) & equal) == 0)
                return true;
        return false;
    }

    unsigned read(char * buffer, unsigned size)
    {
        if (error) {
            // Reported once; reading goes on at a section boundary.
            int e = error;
            flush();
            update();
            read_();
            throw SystemException(e);
        }
        if (ring.empty() || size == 0)
            return 0;
        std::size_t n;
        if (type == Type::Section) {
            Held const first = sections.front();
            n = ring.read(buffer, std::min<std::size_t>(size, first.size - offset));
            offset += n;
            if (offset == first.size) {
                sections.pop_front();
                tablesHeld -= first.steers;
                offset = 0;
            }
        } else {
            n = ring.read(buffer, size);
        }
        update();
        read_();
        return unsigned(n);
    }

    void read_()
    {
        if (core->onRead)
            core->onRead();
    }

    /// The descriptor, a pipe's read end, polls readable while there is
    /// data or an error: one byte is in the pipe then. (An eventfd would
    /// poll writable too, which the devices never do.)
    void update()
    {
        bool want = !ring.empty() || error;
        if (want == signalled || detached)
            return;
        // While the handle's end is open, writing cannot raise SIGPIPE.
        int fd = protocol.body().fd();
        if (fd < 0)
            return;
        char b = 0;
        ssize_t r = want ? ::write(signal, &b, 1) : ::read(fd, &b, 1);
        if (r == 1)
            signalled = want;
    }

    std::shared_ptr<SoftwareDemuxCore> core;
    TSDemuxProtocol const & protocol;
    int signal;  // the pipe's write end
    bool dvr;
    Type type = Type::None;
    dmx_sct_filter_params sec{};
    dmx_pes_filter_params pes{};
    bool started = false;
    bool done = false;  // a one-shot filter has had its section
    bool passesTables = false;  // mayPassTables() of the filter started
    TSDemux::FilterId id = 0;
    ByteRing ring;
    struct Held
    {
        std::size_t size;
        bool steers;  // a PAT, CAT or PMT section
    };
    std::deque<Held> sections;  // the sections in the ring
    unsigned tablesHeld = 0;    // how many of them steer
    std::size_t offset = 0;     // bytes of the first section already read
    int error = 0;
    bool signalled = false;
    bool detached = false;  // the protocol is going
};

} // namespace detail

///////////////////////////////////////////////////////////////////////////
// SoftwareDemux

SoftwareDemux::SoftwareDemux(TSDemux::Framing framing)
    : core_(std::make_shared<detail::SoftwareDemuxCore>(framing))
{}

void SoftwareDemux::feed(std::uint8_t const * data, std::size_t size)
{
    core_->demux.feed(data, size);
}

void SoftwareDemux::end()
{
    core_->ended = true;
    core_->demux.end();
}

bool SoftwareDemux::ended() const
{
    return core_->ended;
}

namespace {

    // What a reader of a recorded stream asks of the buffers before it
    // feeds, in one pass over the filters.
    struct FeedRoom
    {
        bool ready = true;               // no buffer can lose data by the next packet
        bool tablesHeld = false;         // a PAT, CAT or PMT section is unread
        bool steer = false;              // a started filter may pass one
        bool drained = false;            // a buffer the stream fills is empty
        std::size_t packets = SIZE_MAX;  // what every buffer has room for

        // What may go in now; n pieces complete at most n + 1 packets.
        std::size_t pieces(bool inSync) const
        {
            if (!ready || tablesHeld)
                return 0;
            return !inSync || steer ? 1 : packets > 2 ? packets - 1 : 1;
        }
    };

    FeedRoom feedRoom(detail::SoftwareDemuxCore const & core)
    {
        FeedRoom r;
        bool tsTap = false;
        for (detail::SoftwareDemuxFilter const * f : core.filters) {
            std::size_t const room = f->packetRoom();
            // No room for a packet in a buffer that holds data.
            if (room == 0 && (f->error || !f->ring.empty()))
                r.ready = false;
            r.tablesHeld = r.tablesHeld || f->tablesHeld != 0;
            r.packets = std::min(r.packets, room);
            r.steer = r.steer || f->maySteer();
            tsTap = tsTap || f->tsTap();
            // Of the buffers the stream fills: a TS tap's packets go to the DVR.
            r.drained = r.drained
                || ((f->dvr || room != SIZE_MAX) && f->ring.empty() && !f->error);
        }
        detail::SoftwareDemuxFilter const * dvr = core.dvr;
        if (tsTap && dvr) {
            if (dvr->error || (!dvr->ring.empty() && dvr->ring.room() < 188))
                r.ready = false;
            r.packets = std::min(r.packets, dvr->error ? 0 : dvr->ring.room() / 188);
        }
        return r;
    }

} // namespace

bool SoftwareDemux::ready() const
{
    return feedRoom(*core_).ready;
}

std::size_t SoftwareDemux::readyPieces() const
{
    return feedRoom(*core_).pieces(core_->demux.inSync());
}

bool SoftwareDemux::resumes(std::size_t pieces) const
{
    FeedRoom const r = feedRoom(*core_);
    std::size_t const now = r.pieces(core_->demux.inSync());
    return now > pieces || (now != 0 && r.drained);
}

bool SoftwareDemux::drained() const
{
    for (detail::SoftwareDemuxFilter const * f : core_->filters)
        if ((f->started || f->dvr) && (!f->ring.empty() || f->error))
            return false;
    return true;
}

bool SoftwareDemux::someDrained() const
{
    return feedRoom(*core_).drained;
}

bool SoftwareDemux::tablesPending() const
{
    return feedRoom(*core_).tablesHeld;
}

void SoftwareDemux::onRead(std::function<void()> cb)
{
    core_->onRead = std::move(cb);
}

std::uint64_t SoftwareDemux::overflowLost() const
{
    return core_->lost;
}

TSDemux & SoftwareDemux::demux() const
{
    return core_->demux;
}

///////////////////////////////////////////////////////////////////////////
// Protocols

namespace {

// The protocol behind a handle that the read policy is given. A cast down
// from the virtual base costs more than the rest of a section's read; for
// the three protocols of this file the dynamic type tells where the whole
// object is.
struct ProtocolOf : SocketHandle<TSDemuxSocketPolicy>
{
    template <class Protocol>
    static TSDemuxProtocol const * exactly(SocketProtocol const & p, std::type_info const & type)
    {
        if (type != typeid(Protocol))
            return nullptr;
        return static_cast<Protocol const *>(dynamic_cast<void const *>(&p));
    }

    static TSDemuxProtocol const & of(FileHandle const & handle)
    {
        // The policy reads only the handles of this file: socket bodies.
        SocketProtocol const & p =
            static_cast<SocketBody const &>(FileHandle::body(handle)).protocol();
        std::type_info const & type = typeid(p);
        if (TSDemuxProtocol const * t = exactly<TSDemuxSectionProtocol>(p, type))
            return *t;
        if (TSDemuxProtocol const * t = exactly<TSDemuxPESProtocol>(p, type))
            return *t;
        if (TSDemuxProtocol const * t = exactly<TSDemuxDvrProtocol>(p, type))
            return *t;
        return dynamic_cast<TSDemuxProtocol const &>(p);
    }
};

} // namespace

unsigned TSDemuxReadPolicy::read(FileHandle handle, char * buffer, unsigned size)
{
    return ProtocolOf::of(handle).readFilter(buffer, size);
}

TSDemuxProtocol::~TSDemuxProtocol() = default;

bool TSDemuxProtocol::eof() const
{
    return filter_ && filter_->core->ended && filter_->ring.empty() && !filter_->error;
}

void TSDemuxProtocol::open(SoftwareDemux const & demux, Kind kind) const
{
    if (kind == Kind::Dvr && demux.core_->dvr)
        throw SystemException(EBUSY);
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) < 0)
        throw SystemException(errno);
    body().fd(fds[0]);
    filter_ = std::make_shared<detail::SoftwareDemuxFilter>(demux.core_, *this, fds[1], kind == Kind::Dvr);
    if (kind == Kind::Dvr)
        demux.core_->dvr = filter_.get();
}

detail::SoftwareDemuxFilter & TSDemuxProtocol::filter() const
{
    if (!filter_)
        throw SystemException(EBADF);
    return *filter_;
}

unsigned TSDemuxProtocol::readFilter(char * buffer, unsigned size) const
{
    return filter().read(buffer, size);
}

void TSDemuxProtocol::setBufferSize(unsigned long size) const
{
    detail::SoftwareDemuxFilter & f = filter();
    if (size == f.ring.size())
        return;
    if (size == 0 || size > (1ul << 30))
        throw SystemException(size ? ENOMEM : EINVAL);
    if (f.started)
        throw SystemException(EBUSY);
    f.ring = detail::ByteRing(size);
    f.flush();
    f.update();
}

void TSDemuxProtocol::startFiltering() const
{
    filter().start();
}

void TSDemuxProtocol::stopFiltering() const
{
    filter().stop();
}

void TSDemuxSectionProtocol::init_client(SoftwareDemux const & demux) const
{
    open(demux, Kind::Filter);
}

unsigned TSDemuxSectionProtocol::available() const
{
    return 4096;
}

std::unique_ptr<SocketProtocol> TSDemuxSectionProtocol::clone() const
{
    return std::unique_ptr<SocketProtocol>(new TSDemuxSectionProtocol());
}

void TSDemuxSectionProtocol::setSectionFilter(dmx_sct_filter_params * params) const
{
    detail::SoftwareDemuxFilter & f = filter();
    if (params->pid >= TSDemux::allPids)
        throw SystemException(EINVAL);
    f.stop();
    f.type = detail::SoftwareDemuxFilter::Type::Section;
    f.sec = *params;
    if (params->flags & DMX_IMMEDIATE_START)
        f.start();
}

void TSDemuxPESProtocol::init_client(SoftwareDemux const & demux) const
{
    open(demux, Kind::Filter);
}

unsigned TSDemuxPESProtocol::available() const
{
    return 4096;
}

std::unique_ptr<SocketProtocol> TSDemuxPESProtocol::clone() const
{
    return std::unique_ptr<SocketProtocol>(new TSDemuxPESProtocol());
}

void TSDemuxPESProtocol::setPESFilter(dmx_pes_filter_params * params) const
{
    detail::SoftwareDemuxFilter & f = filter();
    unsigned output;
    std::memcpy(&output, &params->output, sizeof output);  // any number may come in
    if (params->pid > TSDemux::allPids || output > DMX_OUT_TSDEMUX_TAP)
        throw SystemException(EINVAL);
    f.stop();
    f.type = detail::SoftwareDemuxFilter::Type::Pes;
    f.pes = *params;
    if (params->flags & DMX_IMMEDIATE_START)
        f.start();
}

void TSDemuxDvrProtocol::init_client(SoftwareDemux const & demux) const
{
    open(demux, Kind::Dvr);
}

unsigned TSDemuxDvrProtocol::available() const
{
    return 188;
}

std::unique_ptr<SocketProtocol> TSDemuxDvrProtocol::clone() const
{
    return std::unique_ptr<SocketProtocol>(new TSDemuxDvrProtocol());
}

} // namespace velk
