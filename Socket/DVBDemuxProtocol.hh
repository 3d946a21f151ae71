// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_SOCKET_DVBDEMUXPROTOCOL_HH
#define VELK_SOCKET_DVBDEMUXPROTOCOL_HH

#include "Socket/SocketProtocol.hh"

namespace velk {

/// The requests of the Linux DVB demultiplexer (API version 3), as a
/// protocol facet. Every request acts on the descriptor of the attached
/// body; a failing one throws SystemException with the driver's errno.
class DVBDemuxProtocol : public virtual SocketProtocol
{
public:
    /// A device has no end of data.
    bool eof() const override;
    ~DVBDemuxProtocol() override;

    /// Bytes of the device's ring buffer. The kernel takes it only while
    /// the filter is stopped: set it before filtering starts.
    void setBufferSize(unsigned long size) const;
    /// Needed only for a filter set without DMX_IMMEDIATE_START.
    void startFiltering() const;
    void stopFiltering() const;

protected:
    /// Opens `path` read-only and non-blocking and installs the descriptor in
    /// the attached body.
    void openDevice(char const * path) const;
};

} // namespace velk

#endif
