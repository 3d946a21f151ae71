// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_SOCKET_TSDEMUXHANDLES_HH
#define VELK_SOCKET_TSDEMUXHANDLES_HH

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <sys/ioctl.h>
#include <linux/dvb/dmx.h>

#include "Packets/MPEG_DVBBundle/TSDemux.hh"
#include "Socket/AddressingPolicy.hh"
#include "Socket/BufferingPolicy.hh"
#include "Socket/CommunicationPolicy.hh"
#include "Socket/FileHandle.hh"
#include "Socket/FramingPolicy.hh"
#include "Socket/ProtocolClientSocketHandle.hh"
#include "Socket/ReadWritePolicy.hh"
#include "Socket/SocketPolicy.hh"
#include "Socket/SocketProtocol.hh"

namespace velk {

namespace detail {
class SoftwareDemuxCore;
class SoftwareDemuxFilter;
} // namespace detail

/// A DVB adapter's demultiplexer in software, over a transport stream that
/// the program feeds in: the handles below are opened on it and behave as
/// DVBDemuxSectionHandle, DVBDemuxPESHandle and DVBDvrHandle do on the
/// kernel's devices (the same filter records and requests, a buffer per
/// filter with the kernel's sizes and EOVERFLOW, one whole section per
/// read, TS-tap filters routing to the one DVR handle), each with a
/// descriptor that polls readable while its filter holds data, so that
/// they register with the Scheduler as the device handles do.
///
/// A value: copies share one demultiplexer, which lives as long as a copy
/// or a handle opened on it. Section filter timeouts are not kept (a
/// stream has no clock of its own); reads never block.
class SoftwareDemux
{
public:
    static constexpr std::size_t defaultBufferSize = 8192;
    static constexpr std::size_t dvrBufferSize = 10 * 188 * 1024;

    explicit SoftwareDemux(TSDemux::Framing framing = TSDemux::Framing::Detect);

    /// Stream bytes in, in pieces of any size: what does not fit a filter's
    /// buffer is lost and reported by its next read, as on a device. A
    /// reader of a file or pipe feeds readyPieces() packets at a time, while
    /// that is not 0.
    void feed(std::uint8_t const * data, std::size_t size);
    /// The stream has ended (TSDemux::end()).
    void end();
    bool ended() const;
    /// No started filter can lose data by the next packet: each buffer is
    /// empty or has room for what one packet can complete.
    bool ready() const;
    /// How many 188-byte pieces may go in at once now: 0 unless ready()
    /// and no table is pending (tablesPending()); more than 1 only while in
    /// sync and where no started filter can lose data by them or pass a
    /// PAT, CAT or PMT section.
    std::size_t readyPieces() const;
    /// A buffer that the stream fills (a started filter's or the DVR's) is
    /// empty.
    bool someDrained() const;
    /// What a reader paused with `pieces` whole pieces of its block left
    /// asks after each read: all of them go in at once (readyPieces() >
    /// pieces), or some go in (readyPieces() != 0) and someDrained().
    bool resumes(std::size_t pieces) const;
    /// Every started filter's buffer and the DVR buffer are empty, with no
    /// error waiting to be read.
    bool drained() const;
    /// A section filter holds a PAT, CAT or PMT section not yet read. A
    /// reader of a recorded stream feeds no further meanwhile: the program
    /// may open filters on what the table says (a PAT names the PMTs, a PMT
    /// the streams), and on a stream read faster than real time they would
    /// miss what follows it.
    bool tablesPending() const;
    /// Called after a read took data out of a buffer (and so may have made
    /// the demux ready() again). Not called from inside feed().
    void onRead(std::function<void()> cb);
    /// Sections or packets lost to full buffers so far.
    std::uint64_t overflowLost() const;

    TSDemux & demux() const;

private:
    std::shared_ptr<detail::SoftwareDemuxCore> core_;
    friend class TSDemuxProtocol;
};

/// Reads of a software demux handle: what its filter holds, as a read of
/// the device would give it. A read with nothing pending gives 0 bytes; a
/// read after data was lost throws SystemException(EOVERFLOW) once.
class TSDemuxReadPolicy : public ReadPolicyBase
{
public:
    static unsigned read(FileHandle handle, char * buffer, unsigned size);
};

typedef SocketPolicy<NoAddressingPolicy, DatagramFramingPolicy, UnconnectedCommunicationPolicy,
                     TSDemuxReadPolicy, NotWriteablePolicy, SocketBufferingPolicy>
    TSDemuxSocketPolicy;

/// The requests of DVBDemuxProtocol on a software demux filter.
class TSDemuxProtocol : public virtual SocketProtocol
{
public:
    /// True once the stream has ended and this filter has nothing left.
    bool eof() const override;
    ~TSDemuxProtocol() override;

    /// EBUSY while the filter is started, EINVAL for 0.
    void setBufferSize(unsigned long size) const;
    void startFiltering() const;
    void stopFiltering() const;

    /// What TSDemuxReadPolicy reads.
    unsigned readFilter(char * buffer, unsigned size) const;

protected:
    enum class Kind { Filter, Dvr };
    /// Opens the filter (or the DVR output) on `demux` and installs its
    /// descriptor in the attached body.
    void open(SoftwareDemux const & demux, Kind kind) const;
    detail::SoftwareDemuxFilter & filter() const;

private:
    mutable std::shared_ptr<detail::SoftwareDemuxFilter> filter_;
};

/// A section filter of a software demux; as DVBDemuxSectionProtocol.
class TSDemuxSectionProtocol : public ConcreteSocketProtocol<TSDemuxSocketPolicy>,
                               public TSDemuxProtocol
{
public:
    void init_client(SoftwareDemux const & demux) const;
    unsigned available() const override;
    std::unique_ptr<SocketProtocol> clone() const override;

    /// EINVAL for a PID past 0x1FFF.
    void setSectionFilter(dmx_sct_filter_params * filter) const;
};

/// A PES filter of a software demux; as DVBDemuxPESProtocol: DMX_OUT_TS_TAP
/// sends the packets to the DVR handle, DMX_OUT_TSDEMUX_TAP to this one,
/// DMX_OUT_TAP their payloads; a decoder output passes nothing.
class TSDemuxPESProtocol : public ConcreteSocketProtocol<TSDemuxSocketPolicy>,
                           public TSDemuxProtocol
{
public:
    void init_client(SoftwareDemux const & demux) const;
    unsigned available() const override;
    std::unique_ptr<SocketProtocol> clone() const override;

    /// EINVAL for a PID past 0x2000 or an unknown output.
    void setPESFilter(dmx_pes_filter_params * filter) const;
};

/// The DVR output of a software demux; as DVBDvrProtocol. One at a time
/// (EBUSY); packets of TS-tap filters go to it only while it is open.
class TSDemuxDvrProtocol : public ConcreteSocketProtocol<TSDemuxSocketPolicy>,
                           public TSDemuxProtocol
{
public:
    void init_client(SoftwareDemux const & demux) const;
    unsigned available() const override;
    std::unique_ptr<SocketProtocol> clone() const override;
};

typedef ProtocolClientSocketHandle<TSDemuxSectionProtocol> TSDemuxSectionHandle;
typedef ProtocolClientSocketHandle<TSDemuxPESProtocol> TSDemuxPESHandle;
typedef ProtocolClientSocketHandle<TSDemuxDvrProtocol> TSDemuxDvrHandle;

} // namespace velk

#endif
