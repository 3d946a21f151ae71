// SPDX-License-Identifier: BSD-2-Clause
#include "Socket/DVBDemuxHandles.hh"

#include <cerrno>
#include <string>
#include <sys/ioctl.h>

#include "Socket/SocketHandle.hh"
#include "Utils/Exception.hh"

namespace velk {

namespace {

// Connects three DVB protocols to their device nodes: section filter, PES filter and
// transport-stream reader. init_client() opens the node of adapter 0 or of the numbers given, and
// the descriptor then sits in the body that the filter calls use, so a handle must be opened
// before a filter is set. Each protocol reports a constant read size, and failed requests surface
// as SystemException.
char const DEMUX_DEVICE[] = "/dev/dvb/adapter0/demux0";
char const DVR_DEVICE[] = "/dev/dvb/adapter0/dvr0";

std::string devicePath(unsigned adapter, char const * kind, unsigned device)
{
    // For example, (1, "demux", 2) gives "/dev/dvb/adapter1/demux2".
    return "/dev/dvb/adapter" + std::to_string(adapter) + "/" + kind + std::to_string(device);
}

// A demultiplexer read delivers one section or PES chunk; 4096 bytes hold the
// longest private section (3 header bytes and a section_length of 4093).
unsigned const DEMUX_READ_SIZE = 4096;
// One transport-stream packet.
unsigned const DVR_READ_SIZE = 188;

} // namespace

void DVBDemuxSectionProtocol::init_client() const
{
    openDevice(DEMUX_DEVICE);
}

void DVBDemuxSectionProtocol::init_client(unsigned adapter, unsigned device) const
{
    // The temporary string lives until the end of the full expression, so the pointer stays good
    // throughout openDevice().
    openDevice(devicePath(adapter, "demux", device).c_str());
}

unsigned DVBDemuxSectionProtocol::available() const
{
    // An upper bound rather than a count of pending bytes; the descriptor is not asked.
    return DEMUX_READ_SIZE;
}

std::unique_ptr<SocketProtocol> DVBDemuxSectionProtocol::clone() const
{
    // The new object is of the same class but is not attached to this one's body or descriptor.
    return std::unique_ptr<SocketProtocol>(new DVBDemuxSectionProtocol());
}

void DVBDemuxSectionProtocol::setSectionFilter(dmx_sct_filter_params * filter) const
{
    if (::ioctl(body().fd(), DMX_SET_FILTER, filter) < 0)
        throw SystemException(errno);
}

void DVBDemuxPESProtocol::init_client() const
{
    openDevice(DEMUX_DEVICE);
}

void DVBDemuxPESProtocol::init_client(unsigned adapter, unsigned device) const
{
    openDevice(devicePath(adapter, "demux", device).c_str());
}

unsigned DVBDemuxPESProtocol::available() const
{
    return DEMUX_READ_SIZE;
}

std::unique_ptr<SocketProtocol> DVBDemuxPESProtocol::clone() const
{
    return std::unique_ptr<SocketProtocol>(new DVBDemuxPESProtocol());
}

void DVBDemuxPESProtocol::setPESFilter(dmx_pes_filter_params * filter) const
{
    if (::ioctl(body().fd(), DMX_SET_PES_FILTER, filter) < 0)
        throw SystemException(errno);
}

void DVBDvrProtocol::init_client() const
{
    openDevice(DVR_DEVICE);
}

void DVBDvrProtocol::init_client(unsigned adapter, unsigned device) const
{
    openDevice(devicePath(adapter, "dvr", device).c_str());
}

unsigned DVBDvrProtocol::available() const
{
    return DVR_READ_SIZE;
}

std::unique_ptr<SocketProtocol> DVBDvrProtocol::clone() const
{
    return std::unique_ptr<SocketProtocol>(new DVBDvrProtocol());
}

} // namespace velk
