// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_TOOLS_DVBEMU_DEMUX_HH
#define VELK_TOOLS_DVBEMU_DEMUX_HH

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>
#include <sys/ioctl.h>
#include <linux/dvb/dmx.h>

#include "Packets/MPEG_DVBBundle/TSDemux.hh"
#include "tools/dvbemu/RingBuffer.hh"

namespace velk::dvbemu {

/// One read(2) as it proceeds: a blocking read that has to wait keeps what
/// it has gathered here until it can complete.
struct ReadRequest
{
    std::size_t count = 0;
    bool nonblock = true;
    std::vector<std::uint8_t> data;
    int error = 0;  // errno when the read fails
    std::size_t sections = 0;  // sections this read completed
};

/// What a demux0 file was last set to filter.
enum class FilterKind { Unset, Section, Decoder, Tap, TsTap, TsdemuxTap };

/// The kind as the closing report names it: "unset", "section", "decoder",
/// "tap", "ts-tap", "tsdemux-tap".
char const * filterKindName(FilterKind kind);

/// What a filter did over its life, for the closing report.
struct FilterStats
{
    unsigned id = 0;
    FilterKind kind = FilterKind::Unset;
    int pid = -1;
    std::uint64_t sections = 0;       // sections read whole by the program
    std::uint64_t packets = 0;        // TS packets passed to the filter's output
    std::uint64_t bytes = 0;          // bytes read by the program
    std::uint64_t crcDropped = 0;     // matching sections dropped for a wrong CRC
    std::uint64_t overflowLost = 0;   // sections or packets lost to a full buffer
    std::uint64_t undelivered = 0;    // sections (or bytes) read but never received
};

struct DvrStats
{
    std::uint64_t bytes = 0;          // bytes read from dvr0
    std::uint64_t overflowLost = 0;   // packets lost to a full DVR buffer
    std::uint64_t undelivered = 0;    // bytes read but never received
    std::uint64_t written = 0;        // bytes written into dvr0 (memory input)
};

/// The demultiplexer and DVR devices of one adapter, as the kernel's
/// dvb-core (dmxdev.c over dvb_demux.c) behaves towards its files, without
/// any file system: the stream is demultiplexed by velk::TSDemux with the
/// kernel's packet search, and this is the device layer over it. Each
/// demux0 open is a filter with its own buffer,
/// transport stream comes in through feed(), and reads, ioctls and poll
/// masks are answered as the driver would. Changes that may complete a
/// waiting read or alter a poll mask are collected for takeChanged().
class Demux
{
public:
    static constexpr std::size_t defaultBufferSize = 8192;
    static constexpr std::size_t dvrBufferSize = 10 * 188 * 1024;
    static constexpr unsigned maxFilters = 256;
    static constexpr unsigned dvr = 0;  // endpoint id of dvr0; filters count from 1

    /// Milliseconds of a monotonic clock; for section filter timeouts.
    using Clock = std::function<std::uint64_t()>;

    explicit Demux(Clock clock = {});
    ~Demux();

    // demux0
    /// 0 and the new filter's id, or EMFILE.
    int openFilter(unsigned & id);
    void closeFilter(unsigned id);
    /// 0 or an errno. `arg` is the value of an _IO request; `in` the record
    /// of an _IOW request.
    int ioctl(unsigned id, unsigned cmd, unsigned long arg,
              void const * in, std::size_t inSize);
    /// True when the read is complete (data, or error set); false when it
    /// must wait for data.
    bool read(unsigned id, ReadRequest & request);
    unsigned poll(unsigned id) const;

    // dvr0; `accmode` is O_RDONLY, O_WRONLY or O_RDWR
    /// 0, EBUSY (a second reader) or EOPNOTSUPP (O_RDWR).
    int openDvr(int accmode);
    void closeDvr(int accmode);
    int dvrIoctl(unsigned cmd, unsigned long arg);
    bool readDvr(ReadRequest & request);
    unsigned pollDvr(int accmode) const;
    /// Transport stream written into dvr0 by a writer.
    void writeDvr(std::uint8_t const * data, std::size_t size);

    /// A completed read whose answer never reached the reader (it died, or
    /// the connection was aborted): its bytes leave the read counts of
    /// `endpoint` (a filter id or `dvr`) for the undelivered ones.
    void undelivered(unsigned endpoint, ReadRequest const & request);

    /// Transport stream from the frontend, in pieces of any size and
    /// alignment: packets are found by their sync byte as the software
    /// demux does.
    void feed(std::uint8_t const * data, std::size_t size);
    /// False while dvr0 is open for writing: the demux then takes its input
    /// from memory and the frontend's data does not reach it.
    bool frontendConnected() const { return dvrWriters_ == 0; }

    /// True when the next TS packet cannot overflow any running filter or
    /// the DVR buffer: a buffer is ready when it is empty or has room for
    /// what one more packet can complete.
    bool ready() const;
    /// Every running filter and the DVR buffer are empty, with no error
    /// waiting to be read.
    bool drained() const;
    /// Some demux0 or dvr0 file is open: someone may take what comes in.
    bool inUse() const { return !filters_.empty() || dvrReader_ || dvrWriters_; }
    /// Number of times any filter has started.
    std::uint64_t starts() const { return starts_; }

    /// Earliest section filter timeout, if any runs.
    std::optional<std::uint64_t> nextDeadline() const;
    /// Latches ETIMEDOUT on filters whose timeout has passed.
    void expire(std::uint64_t now);

    /// Endpoints (filter ids, or `dvr`) changed since the last call.
    std::set<unsigned> takeChanged();

    /// Statistics of closed filters, then of those still open.
    std::vector<FilterStats> filterStats() const;
    DvrStats const & dvrStats() const { return dvrStats_; }
    std::uint64_t packetsIn() const { return tsdemux_.stats().packets; }

private:
    struct Filter;

    Filter * filter(unsigned id) const;
    std::uint64_t now() const;

    int setSectionFilter(Filter & f, dmx_sct_filter_params const & params);
    int setPesFilter(Filter & f, dmx_pes_filter_params const & params);
    int setBufferSize(Filter & f, unsigned long size);
    int start(Filter & f);
    void stop(Filter & f);

    void deliverSection(Filter & f, std::uint8_t const * data, std::size_t size);
    void deliverPacket(Filter & f, RingBuffer & buffer, unsigned endpoint,
                       std::uint8_t const * data, std::size_t size);

    bool readSection(Filter & f, ReadRequest & request);
    bool readBuffer(RingBuffer & buffer, ReadRequest & request);
    void flushLost(Filter & f);

    Clock clock_;
    std::map<unsigned, std::unique_ptr<Filter>> filters_;
    TSDemux tsdemux_{TSDemux::Framing::Packets188};
    std::vector<FilterStats> closed_;
    RingBuffer dvrBuffer_;
    bool dvrReader_ = false;
    unsigned dvrWriters_ = 0;
    DvrStats dvrStats_;
    std::uint64_t dvrPacket_ = 0;  // number of the packet last passed to dvr0
    std::uint64_t starts_ = 0;
    unsigned nextId_ = 1;
    std::set<unsigned> changed_;
};

} // namespace velk::dvbemu

#endif
