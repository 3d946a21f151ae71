// SPDX-License-Identifier: BSD-2-Clause
#include "tools/dvbemu/Demux.hh"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>


namespace velk::dvbemu {

namespace {

// Emulates the filter and DVR side of the Linux DVB demux device in user space, on top of TSDemux.
// Stream bytes enter through feed() or writeDvr(), and callbacks registered by start() copy
// matching sections or packets into a filter's ring buffer or the shared DVR buffer. From there
// read() and readDvr() drain them into a ReadRequest, where a false return means that a blocking
// read must be tried again with the same request. A filter has to be set before it can start.
// Endpoints whose state may have changed collect in changed_ until takeChanged() hands them over.
constexpr std::uint16_t allPids = TSDemux::allPids;  // a PES filter on this PID sees every packet
constexpr unsigned readableMask = POLLIN | POLLRDNORM | POLLPRI;
// The kernel refuses to vmalloc without bound too; past this a size is taken as a mistake.
constexpr unsigned long maxBufferSize = 1ul << 30;

// A pending error also sets the readable bits, so that a poller waiting only for input wakes up
// and fetches the error by reading.
unsigned bufferMask(RingBuffer const & buffer)
{
    unsigned mask = 0;
    if (buffer.error())
        mask |= readableMask | POLLERR;
    if (!buffer.empty())
        mask |= readableMask;
    return mask;
}

// A value outside the enum falls through to Unset; setPesFilter() has already refused such values
// before it calls this.
FilterKind outputKind(dmx_output output)
{
    switch (output) {
    case DMX_OUT_DECODER: return FilterKind::Decoder;
    case DMX_OUT_TAP: return FilterKind::Tap;
    case DMX_OUT_TS_TAP: return FilterKind::TsTap;
    case DMX_OUT_TSDEMUX_TAP: return FilterKind::TsdemuxTap;
    }
    return FilterKind::Unset;
}

// The value a caller stored in an enum field, read without loading it as
// the enum: any number may arrive from outside.
template <class Enum>
unsigned rawValue(Enum const & field)
{
    // The copy below fills exactly one unsigned, so an enum of another size must not compile.
    static_assert(sizeof(Enum) == sizeof(unsigned));
    unsigned value;
    std::memcpy(&value, &field, sizeof value);
    return value;
}

} // namespace

char const * filterKindName(FilterKind kind)
{
    switch (kind) {
    case FilterKind::Unset: return "unset";
    case FilterKind::Section: return "section";
    case FilterKind::Decoder: return "decoder";
    case FilterKind::Tap: return "tap";
    case FilterKind::TsTap: return "ts-tap";
    case FilterKind::TsdemuxTap: return "tsdemux-tap";
    }
    return "unset";
}

struct Demux::Filter
{
    // The order matters: started() takes Go and whatever follows it as started, and start()
    // refuses whatever comes before Set. Done and TimedOut therefore still hold a stream filter
    // and perhaps unread data or an error, until stop() clears them.
    enum class State { Allocated, Set, Go, Done, TimedOut };
    enum class Type { None, Section, Pes };

    explicit Filter(unsigned i) : id(i) { stats.id = i; }

    unsigned id;
    State state = State::Allocated;
    Type type = Type::None;
    dmx_sct_filter_params sec{};
    dmx_pes_filter_params pes{};
    // Zero means that no stream filter is registered; stop() relies on this.
    TSDemux::FilterId demuxId = 0;  // while started, the stream filter
    RingBuffer buffer{defaultBufferSize};
    // Read position inside the section being read, as dvb_dmxdev_read_sec
    // keeps it: -k while k header bytes are read, then the bytes left.
    int todo = 0;
    std::array<std::uint8_t, 3> header{};
    // Sections in the buffer that have not been read to their end. A half-read section still
    // counts, so an overflow flush counts it as lost.
    std::uint64_t sectionsBuffered = 0;
    // Same clock as now(), in milliseconds with the default clock. Empty when no timeout is
    // pending.
    std::optional<std::uint64_t> deadline;
    // Marks the filter as holder of the decoder slot of its pes_type, from start() to stop().
    bool ownsDecoder = false;
    FilterStats stats;

    bool running() const { return state == State::Go; }
    bool started() const { return state >= State::Go; }
};

Demux::Demux(Clock clock)
    : clock_(std::move(clock)), dvrBuffer_(dvrBufferSize)
{
    // An empty clock is replaced by the steady clock, which never jumps back, so deadlines hold
    // when the system time is changed.
    if (!clock_)
        clock_ = [] {
            return std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch()).count());
        };
}

// Defaulted here because destroying the filters needs the complete Filter type, which only this
// file defines.
Demux::~Demux() = default;

std::uint64_t Demux::now() const
{
    return clock_();
}

Demux::Filter * Demux::filter(unsigned id) const
{
    auto it = filters_.find(id);
    return it == filters_.end() ? nullptr : it->second.get();
}

// Returns an errno value, or 0 with the new id in `id`. Ids count upwards and are not handed out
// again after a close, so the record of a closed filter cannot be confused with that of a later
// one.
int Demux::openFilter(unsigned & id)
{
    if (filters_.size() >= maxFilters)
        return EMFILE;
    id = nextId_++;
    filters_.emplace(id, std::make_unique<Filter>(id));
    return 0;
}

void Demux::closeFilter(unsigned id)
{
    Filter * f = filter(id);
    if (!f)
        return;
    // Must come before the erase: the stream demux holds callbacks that refer to this Filter, and
    // stop() removes them.
    stop(*f);
    closed_.push_back(f->stats);
    filters_.erase(id);
    // stop() may just have marked the id as changed; it no longer names a filter.
    changed_.erase(id);
}

// Returns 0 or a positive errno value. `in` holds the parameter struct for the two filter commands
// and must have exactly its size; `arg` is used only for the buffer size.
int Demux::ioctl(unsigned id, unsigned cmd, unsigned long arg, void const * in, std::size_t inSize)
{
    Filter * f = filter(id);
    if (!f)
        return EBADF;
    switch (cmd) {
    case DMX_START:
        return start(*f);
    case DMX_STOP:
        stop(*f);
        return 0;
    case DMX_SET_FILTER: {
        dmx_sct_filter_params params;
        if (!in || inSize != sizeof params)
            return EFAULT;
        std::memcpy(&params, in, sizeof params);
        return setSectionFilter(*f, params);
    }
    case DMX_SET_PES_FILTER: {
        dmx_pes_filter_params params;
        if (!in || inSize != sizeof params)
            return EFAULT;
        std::memcpy(&params, in, sizeof params);
        return setPesFilter(*f, params);
    }
    case DMX_SET_BUFFER_SIZE:
        return setBufferSize(*f, arg);
    }
    return ENOTTY;
}

// Replaces whatever the filter did before, stopping it first. The PID is not checked here: one
// above 0x1FFF is accepted and fails with EINVAL in start(), which with DMX_IMMEDIATE_START is
// this same call.
int Demux::setSectionFilter(Filter & f, dmx_sct_filter_params const & params)
{
    stop(f);
    f.type = Filter::Type::Section;
    f.sec = params;
    f.state = Filter::State::Set;
    f.stats.kind = FilterKind::Section;
    f.stats.pid = params.pid;
    if (params.flags & DMX_IMMEDIATE_START)
        return start(f);
    return 0;
}

int Demux::setPesFilter(Filter & f, dmx_pes_filter_params const & params)
{
    stop(f);
    // The old setting is dropped before the check, so after a refused call the filter is unset and
    // DMX_START fails too.
    f.type = Filter::Type::None;
    f.state = Filter::State::Allocated;
    // Compared as unsigned numbers, so a negative value turns into a huge one and is refused by
    // the same upper bound.
    if (rawValue(params.pes_type) > DMX_PES_OTHER || rawValue(params.output) > DMX_OUT_TSDEMUX_TAP)
        return EINVAL;
    f.type = Filter::Type::Pes;
    f.pes = params;
    f.state = Filter::State::Set;
    f.stats.kind = outputKind(params.output);
    f.stats.pid = params.pid;
    if (params.flags & DMX_IMMEDIATE_START)
        return start(f);
    return 0;
}

int Demux::setBufferSize(Filter & f, unsigned long size)
{
    // Asking for the present size succeeds even while the filter is started; any other size then
    // gives EBUSY.
    if (f.buffer.size() == size)
        return 0;
    if (size == 0)
        return EINVAL;
    if (f.started())
        return EBUSY;
    if (size > maxBufferSize)
        return ENOMEM;
    // The new buffer is allocated before the old one is replaced, so on ENOMEM the filter keeps
    // its buffer and contents. On success unread data is gone, hence the reset of the counters
    // below.
    RingBuffer fresh(size);
    if (!fresh.allocate())
        return ENOMEM;
    f.buffer = std::move(fresh);
    f.sectionsBuffered = 0;
    f.todo = 0;
    changed_.insert(f.id);
    return 0;
}

// Starts a filter that has been set, or restarts one that is started, Done or TimedOut. When a
// check fails after the restart's stop(), the filter stays stopped in state Set.
int Demux::start(Filter & f)
{
    if (f.state < Filter::State::Set)
        return EINVAL;
    if (f.started())
        stop(f);
    if (!f.buffer.allocate())
        return ENOMEM;
    f.buffer.flush();
    f.sectionsBuffered = 0;

    if (f.type == Filter::Type::Section) {
        if (f.sec.pid > 0x1FFF)
            return EINVAL;
        // The callbacks keep a reference to f. It stays valid because each Filter is allocated on
        // its own and does not move when filters_ changes, and because stop() unregisters them
        // before the Filter goes.
        f.demuxId = tsdemux_.addSectionFilter(
            f.sec, [this, &f](std::uint8_t const * data, std::size_t size) { deliverSection(f, data, size); },
            [&f](std::uint8_t const *, std::size_t) { ++f.stats.crcDropped; });
        f.todo = 0;
        // With now() at 5000 and a timeout of 2000 the deadline is 7000. A timeout of zero sets
        // none, and the filter waits without limit.
        if (f.sec.timeout)
            f.deadline = now() + f.sec.timeout;
    } else {
        if (f.pes.pid > allPids)
            return EINVAL;
        if (f.pes.pes_type < DMX_PES_OTHER) {
            // A hardware decoder slot; the software demux has one of each.
            for (auto const & [id, other] : filters_)
                if (other->ownsDecoder && other->pes.pes_type == f.pes.pes_type)
                    return EINVAL;
            f.ownsDecoder = true;
        }
        // Builds the callback for one target buffer. It holds the buffer by reference, so
        // setBufferSize() and dvrIoctl() can move new contents into the same object without
        // registering the filter again.
        auto tap = [this, &f](RingBuffer & buffer, unsigned endpoint) {
            return [this, &f, &buffer, endpoint](std::uint8_t const * data, std::size_t size) {
                ++f.stats.packets;
                deliverPacket(f, buffer, endpoint, data, size);
            };
        };
        switch (f.pes.output) {
        case DMX_OUT_TS_TAP:
            f.demuxId = tsdemux_.addPacketFilter(
                f.pes.pid, TSDemux::Output::Packet,
                [this, sink = tap(dvrBuffer_, dvr)](std::uint8_t const * data, std::size_t size) {
                    // A packet goes to the DVR once, however many TS-tap filters take it.
                    std::uint64_t const n = tsdemux_.stats().packets;
                    // The packet counter identifies the packet. If a filter on PID 500 and one on
                    // all PIDs both take packet 42, the first call stores 42 and the second
                    // returns here, so only the first filter counts the packet.
                    if (dvrPacket_ == n)
                        return;
                    dvrPacket_ = n;
                    sink(data, size);
                });
            break;
        case DMX_OUT_TSDEMUX_TAP:
            f.demuxId = tsdemux_.addPacketFilter(f.pes.pid, TSDemux::Output::Packet, tap(f.buffer, f.id));
            break;
        case DMX_OUT_TAP:
            f.demuxId = tsdemux_.addPacketFilter(f.pes.pid, TSDemux::Output::Payload, tap(f.buffer, f.id));
            break;
        // demuxId stays 0, so the filter runs and holds its decoder slot but receives nothing.
        default:
            break;  // no decoder behind this demux
        }
    }
    f.state = Filter::State::Go;
    ++starts_;
    changed_.insert(f.id);
    return 0;
}

// Does nothing to a filter that is not started, so a filter never set stays Allocated. Otherwise
// unread data is discarded and the state returns to Set, from where DMX_START can run it again
// with the same parameters.
void Demux::stop(Filter & f)
{
    if (!f.started())
        return;
    if (f.demuxId)
        tsdemux_.removeFilter(f.demuxId);
    f.demuxId = 0;
    f.ownsDecoder = false;
    f.deadline.reset();
    f.state = Filter::State::Set;
    f.buffer.flush();
    f.sectionsBuffered = 0;
    changed_.insert(f.id);
}

void Demux::feed(std::uint8_t const * data, std::size_t size)
{
    tsdemux_.feed(data, size);
}

void Demux::writeDvr(std::uint8_t const * data, std::size_t size)
{
    dvrStats_.written += size;
    feed(data, size);
}

// Stores one packet or payload for `endpoint`, which is a filter id or dvr. The endpoint also
// decides where a loss is counted: in the DVR's figures or in the filter's.
void Demux::deliverPacket(Filter & f, RingBuffer & buffer, unsigned endpoint,
                          std::uint8_t const * data, std::size_t size)
{
    if (!buffer.allocated())
        return;  // dvr0 has no reader
    std::uint64_t & lost = endpoint == dvr ? dvrStats_.overflowLost : f.stats.overflowLost;
    // While an error waits to be read, new data is dropped.
    if (buffer.error())
        ++lost;
    else if (!buffer.write(data, size)) {
        buffer.error(EOVERFLOW);
        ++lost;
    }
    changed_.insert(endpoint);
}

void Demux::deliverSection(Filter & f, std::uint8_t const * data, std::size_t size)
{
    // While an error waits to be read, new sections are dropped. They count as overflow losses
    // only if the error is an overflow, not after a timeout.
    if (f.buffer.error()) {
        if (f.buffer.error() == EOVERFLOW)
            ++f.stats.overflowLost;
        changed_.insert(f.id);
        return;
    }
    // A filter that is Done or TimedOut is still registered with the stream demux, so later
    // sections do arrive and must be ignored here.
    if (!f.running())
        return;
    f.deadline.reset();  // the timeout waits for the first section only
    if (f.buffer.write(data, size))
        ++f.sectionsBuffered;
    else {
        // A section is stored whole or not at all.
        f.buffer.error(EOVERFLOW);
        ++f.stats.overflowLost;
    }
    // Done stops further deliveries but still counts as started, so the one section remains
    // readable and visible to poll(). This also applies when that section did not fit.
    if (f.sec.flags & DMX_ONESHOT)
        f.state = Filter::State::Done;
    changed_.insert(f.id);
}

// Returns true when the request is finished, with data, an error or neither, and false when a
// blocking read has to wait. The caller then passes the same request again, since readBuffer()
// gathers its bytes in it over several calls.
bool Demux::read(unsigned id, ReadRequest & request)
{
    Filter * f = filter(id);
    if (!f) {
        request.error = EBADF;
        return true;
    }
    if (request.count == 0)
        return true;
    std::size_t before = request.data.size();
    bool done = f->type == Filter::Type::Section ? readSection(*f, request)
                                                 : readBuffer(f->buffer, request);
    // Only what this call added is counted, so a request that is resumed is not counted twice.
    f->stats.bytes += request.data.size() - before;
    // readSection() flushes by itself when it reports an error; for the other types it happens
    // here.
    if (request.error && request.error != EAGAIN && f->type != Filter::Type::Section) {
        flushLost(*f);
        changed_.insert(id);
    }
    return done;
}

// Empties the buffer after its error was reported and counts the unread contents as lost if it was
// an overflow. With 5 sections buffered and 2 refused, deliverSection() has counted 2 and this
// adds 5. Packets are rounded up: with 188-byte packets, 200 bytes count as 2. The error has to be
// looked at before the flush.
void Demux::flushLost(Filter & f)
{
    if (f.buffer.error() == EOVERFLOW)
        f.stats.overflowLost += f.type == Filter::Type::Section
            ? f.sectionsBuffered : (f.buffer.avail() + tsPacketSize - 1) / tsPacketSize;
    f.sectionsBuffered = 0;
    f.buffer.flush();
    f.todo = 0;
}

bool Demux::readSection(Filter & f, ReadRequest & request)
{
    RingBuffer & buffer = f.buffer;
    if (!buffer.allocated())
        return true;
    if (buffer.error()) {
        // Reported once; the buffer is flushed and reading goes on. The
        // kernel keeps its position inside a half-read section here, which
        // would cut the next section wrongly; it restarts at a boundary.
        request.error = buffer.error();
        flushLost(f);
        changed_.insert(f.id);
        return true;
    }
    if (buffer.empty()) {
        if (!request.nonblock)
            return false;
        request.error = EAGAIN;
        return true;
    }
    // Sections are stored whole, so everything read below is present.
    std::size_t count = request.count;
    auto take = [&](std::size_t n) {
        n = std::min(n, buffer.avail());
        std::size_t at = request.data.size();
        request.data.resize(at + n);
        return buffer.read(request.data.data() + at, n);
    };
    auto sectionDone = [&] {
        ++f.stats.sections;
        ++request.sections;
        if (f.sectionsBuffered)
            --f.sectionsBuffered;
    };
    if (f.todo <= 0) {
        std::size_t hcount = std::min<std::size_t>(3 + f.todo, count);
        std::size_t at = request.data.size();
        std::size_t got = take(hcount);
        std::memcpy(f.header.data() - f.todo, request.data.data() + at, got);
        f.todo -= int(got);
        count -= got;
        if (f.todo > -3) {
            changed_.insert(f.id);
            return true;
        }
        // The low 12 bits of header bytes 1 and 2 give the bytes that follow the header: 0xB0 0x11
        // gives 0x011, so 17 more bytes and a section of 20.
        f.todo = ((f.header[1] << 8) | f.header[2]) & 0xFFF;
        // A section without a body ends with its header. The check for `got` further down keeps it
        // from being counted a second time.
        if (f.todo == 0)
            sectionDone();
        if (count == 0) {
            changed_.insert(f.id);
            return true;
        }
    }
    std::size_t got = take(std::min({count, std::size_t(f.todo), buffer.avail()}));
    f.todo -= int(got);
    if (f.todo == 0 && got)
        sectionDone();
    changed_.insert(f.id);
    return true;
}

// Reads a plain byte stream, with no regard to packet boundaries. A blocking read finishes only
// when all of request.count is there or an error cuts it short; a nonblocking one takes what is
// present and reports EAGAIN if that is nothing.
bool Demux::readBuffer(RingBuffer & buffer, ReadRequest & request)
{
    if (!buffer.allocated())
        return true;  // no filter set yet: the kernel reads nothing
    if (buffer.error()) {
        // Bytes a blocking read gathered before the error go out first;
        // the error is reported by the next read.
        if (!request.data.empty())
            return true;
        request.error = buffer.error();
        return true;
    }
    while (request.data.size() < request.count) {
        if (buffer.empty()) {
            // The bytes gathered so far stay in request.data, and the next call continues behind
            // them.
            if (!request.nonblock)
                return false;
            break;
        }
        std::size_t at = request.data.size();
        std::size_t n = std::min(buffer.avail(), request.count - at);
        request.data.resize(at + n);
        buffer.read(request.data.data() + at, n);
    }
    if (request.data.empty())
        request.error = EAGAIN;
    return true;
}

unsigned Demux::poll(unsigned id) const
{
    Filter const * f = filter(id);
    if (!f)
        return POLLERR;
    // Done and TimedOut pass this check, so a one-shot section or a timeout error can still be
    // polled for.
    if (!f->started())
        return 0;
    return bufferMask(f->buffer);
}

// Allows one reader at a time and any number of writers. Each reader starts with an empty buffer
// of the default size, whatever size an earlier reader had set.
int Demux::openDvr(int accmode)
{
    if (accmode == O_RDWR)
        return EOPNOTSUPP;
    if (accmode == O_RDONLY) {
        if (dvrReader_)
            return EBUSY;
        RingBuffer fresh(dvrBufferSize);
        if (!fresh.allocate())
            return ENOMEM;
        dvrBuffer_ = std::move(fresh);
        dvrReader_ = true;
    } else {
        ++dvrWriters_;
    }
    changed_.insert(dvr);
    return 0;
}

// Expects the access mode given to openDvr(). Releasing the buffer makes deliverPacket() drop DVR
// packets without counting them as lost.
void Demux::closeDvr(int accmode)
{
    if (accmode == O_RDONLY) {
        dvrReader_ = false;
        dvrBuffer_.release();
    } else if (dvrWriters_) {
        --dvrWriters_;
    }
    changed_.insert(dvr);
}

int Demux::dvrIoctl(unsigned cmd, unsigned long arg)
{
    if (cmd != DMX_SET_BUFFER_SIZE)
        return ENOTTY;
    if (arg == dvrBuffer_.size())
        return 0;
    if (arg == 0)
        return EINVAL;
    if (arg > maxBufferSize)
        return ENOMEM;
    // Without a reader the next open sets the default size again.
    if (dvrReader_) {
        // Unlike a filter's buffer, this one can be resized while filters feed it; unread packets
        // are discarded with the old contents.
        RingBuffer fresh(arg);
        if (!fresh.allocate())
            return ENOMEM;
        dvrBuffer_ = std::move(fresh);
        changed_.insert(dvr);
    }
    return 0;
}

// Takes back the statistics of a read whose data did not reach its caller. It must be called at
// most once per request, as it subtracts what read() or readDvr() added. Section filters record
// the loss in sections, the others and the DVR in bytes.
void Demux::undelivered(unsigned endpoint, ReadRequest const & request)
{
    std::uint64_t const bytes = request.data.size();
    if (endpoint == dvr) {
        dvrStats_.bytes -= bytes;
        dvrStats_.undelivered += bytes;
        return;
    }
    // A closed filter's record is already kept; its reads are settled.
    Filter * f = filter(endpoint);
    if (!f)
        return;
    f->stats.bytes -= bytes;
    if (f->type == Filter::Type::Section) {
        f->stats.sections -= request.sections;
        f->stats.undelivered += request.sections;
    } else {
        f->stats.undelivered += bytes;
    }
}

bool Demux::readDvr(ReadRequest & request)
{
    if (request.count == 0)
        return true;
    std::size_t before = request.data.size();
    bool done = readBuffer(dvrBuffer_, request);
    if (request.error == EOVERFLOW) {
        // Whatever is still buffered is lost with the overflow, so it is counted before the flush
        // discards it.
        dvrStats_.overflowLost += (dvrBuffer_.avail() + tsPacketSize - 1) / tsPacketSize;
        dvrBuffer_.flush();
    }
    dvrStats_.bytes += request.data.size() - before;
    changed_.insert(dvr);
    return done;
}

unsigned Demux::pollDvr(int accmode) const
{
    // A writer never has to wait, because writeDvr() passes its data straight to the stream demux
    // without buffering.
    if (accmode != O_RDONLY)
        return POLLOUT | POLLWRNORM | POLLPRI;
    return bufferMask(dvrBuffer_);
}

// Tells whether one more packet can be fed without an overflow in a running filter or in the DVR
// buffer while it has a reader. An unread error also holds the feed back until a reader collects
// it.
bool Demux::ready() const
{
    auto roomFor = [](RingBuffer const & buffer, std::size_t bytes) {
        // An empty buffer counts as having room whatever its size. Otherwise a section larger than
        // the whole buffer would hold the feed back for good instead of overflowing.
        return !buffer.error() && (buffer.empty() || buffer.free() >= bytes);
    };
    bool tsTap = false;
    for (auto const & [id, fp] : filters_) {
        Filter const & f = *fp;
        if (!f.running())
            continue;
        if (f.type == Filter::Type::Section) {
            std::size_t pending = tsdemux_.pendingSectionBytes(f.sec.pid);
            // A packet carries at most 184 bytes after its 4-byte header, and they can complete
            // what is pending. With 1000 bytes pending, 1184 must be free.
            if (!roomFor(f.buffer, pending + 184))
                return false;
        } else if (f.pes.output == DMX_OUT_TS_TAP) {
            tsTap = true;
        } else if (f.pes.output == DMX_OUT_TAP || f.pes.output == DMX_OUT_TSDEMUX_TAP) {
            if (!roomFor(f.buffer, tsPacketSize))
                return false;
        }
    }
    // The DVR buffer matters only if some running filter writes to it and somebody has it open for
    // reading.
    return !(tsTap && dvrReader_) || roomFor(dvrBuffer_, tsPacketSize);
}

// True once readers have taken everything, errors included. Stopped filters are skipped, as is the
// DVR without a reader.
bool Demux::drained() const
{
    for (auto const & [id, fp] : filters_)
        if (fp->started() && (!fp->buffer.empty() || fp->buffer.error()))
            return false;
    return !dvrReader_ || (dvrBuffer_.empty() && !dvrBuffer_.error());
}

// The earliest deadline among running filters, or nothing when none is waiting for its first
// section.
std::optional<std::uint64_t> Demux::nextDeadline() const
{
    std::optional<std::uint64_t> next;
    for (auto const & [id, fp] : filters_)
        if (fp->running() && fp->deadline && (!next || *fp->deadline < *next))
            next = fp->deadline;
    return next;
}

// `now` must come from the same clock as the deadlines. A deadline equal to it has expired. The
// filter then reports ETIMEDOUT to its reader and takes no more sections until it is started
// again.
void Demux::expire(std::uint64_t now)
{
    for (auto const & [id, fp] : filters_) {
        Filter & f = *fp;
        if (f.running() && f.deadline && *f.deadline <= now) {
            f.deadline.reset();
            f.buffer.error(ETIMEDOUT);
            f.state = Filter::State::TimedOut;
            changed_.insert(id);
        }
    }
}

// The swap empties the set, so a change is handed out once. The result mixes filter ids with the
// dvr endpoint.
std::set<unsigned> Demux::takeChanged()
{
    std::set<unsigned> out;
    out.swap(changed_);
    return out;
}

std::vector<FilterStats> Demux::filterStats() const
{
    // Filters are kept in closing order in closed_, so the sort is needed to bring closed and open
    // ones together in the order they were opened.
    std::vector<FilterStats> out = closed_;
    for (auto const & [id, fp] : filters_)
        out.push_back(fp->stats);
    std::sort(out.begin(), out.end(),
              [](FilterStats const & a, FilterStats const & b) { return a.id < b.id; });
    return out;
}

} // namespace velk::dvbemu
