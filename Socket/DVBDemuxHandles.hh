// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_SOCKET_DVBDEMUXHANDLES_HH
#define VELK_SOCKET_DVBDEMUXHANDLES_HH

#include <memory>
// The request macros of dmx.h need the ioctl encoding.
#include <sys/ioctl.h>
#include <linux/dvb/dmx.h>

#include "Socket/AddressingPolicy.hh"
#include "Socket/BufferingPolicy.hh"
#include "Socket/CommunicationPolicy.hh"
#include "Socket/DVBDemuxProtocol.hh"
#include "Socket/FramingPolicy.hh"
#include "Socket/ProtocolClientSocketHandle.hh"
#include "Socket/ReadWritePolicy.hh"
#include "Socket/SocketPolicy.hh"
#include "Socket/SocketProtocol.hh"

namespace velk {

/// The DVB devices: no addresses, one message (section, PES chunk, TS
/// packet) per read, unconnected, readable, not writeable.
typedef SocketPolicy<NoAddressingPolicy, DatagramFramingPolicy, UnconnectedCommunicationPolicy,
                     ReadablePolicy, NotWriteablePolicy, SocketBufferingPolicy>
    DVBSocketPolicy;

/// A section filter on "/dev/dvb/adapter0/demux0" (or of the adapter and
/// demux numbers given to the handle): one whole section per read, 4096
/// bytes at most.
class DVBDemuxSectionProtocol : public ConcreteSocketProtocol<DVBSocketPolicy>,
                                public DVBDemuxProtocol
{
public:
    void init_client() const;
    /// The device of adapter `adapter`, number `device`.
    void init_client(unsigned adapter, unsigned device) const;
    unsigned available() const override;
    std::unique_ptr<SocketProtocol> clone() const override;

    void setSectionFilter(dmx_sct_filter_params * filter) const;
};

/// A PES filter on "/dev/dvb/adapter0/demux0" (or as given). With output DMX_OUT_TS_TAP
/// the filtered packets go to the DVR device, not to this descriptor, which
/// must stay open as long as the filter is wanted.
class DVBDemuxPESProtocol : public ConcreteSocketProtocol<DVBSocketPolicy>,
                            public DVBDemuxProtocol
{
public:
    void init_client() const;
    /// The device of adapter `adapter`, number `device`.
    void init_client(unsigned adapter, unsigned device) const;
    unsigned available() const override;
    std::unique_ptr<SocketProtocol> clone() const override;

    void setPESFilter(dmx_pes_filter_params * filter) const;
};

/// The transport stream on "/dev/dvb/adapter0/dvr0" (or as given) that PES filters with
/// output DMX_OUT_TS_TAP route to it; read one 188-byte packet at a time.
class DVBDvrProtocol : public ConcreteSocketProtocol<DVBSocketPolicy>,
                       public DVBDemuxProtocol
{
public:
    void init_client() const;
    /// The device of adapter `adapter`, number `device`.
    void init_client(unsigned adapter, unsigned device) const;
    unsigned available() const override;
    std::unique_ptr<SocketProtocol> clone() const override;
};

typedef ProtocolClientSocketHandle<DVBDemuxSectionProtocol> DVBDemuxSectionHandle;
typedef ProtocolClientSocketHandle<DVBDemuxPESProtocol> DVBDemuxPESHandle;
typedef ProtocolClientSocketHandle<DVBDvrProtocol> DVBDvrHandle;

// DVBDemuxSectionHandle(adapter, demux), DVBDemuxPESHandle(adapter, demux)
// and DVBDvrHandle(adapter, dvr) open the devices of another adapter or
// another demultiplexer.

} // namespace velk

#endif
