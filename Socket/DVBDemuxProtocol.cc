// SPDX-License-Identifier: BSD-2-Clause
#include "Socket/DVBDemuxProtocol.hh"

#include <cerrno>
#include <fcntl.h>
#include <linux/dvb/dmx.h>
#include <sys/ioctl.h>

#include "Socket/SocketHandle.hh"
#include "Utils/Exception.hh"

namespace velk {

// Turns calls on the attached body's descriptor into demultiplexer ioctls, and a negative result
// into SystemException. openDevice() supplies that descriptor, so it has to succeed before the
// buffer size, start and stop requests can work.
bool DVBDemuxProtocol::eof() const
{
    return false;
}

DVBDemuxProtocol::~DVBDemuxProtocol() = default;

void DVBDemuxProtocol::setBufferSize(unsigned long size) const
{
    // The size travels as the argument value itself, not through a pointer.
    if (::ioctl(body().fd(), DMX_SET_BUFFER_SIZE, size) < 0)
        throw SystemException(errno);
}

void DVBDemuxProtocol::startFiltering() const
{
    if (::ioctl(body().fd(), DMX_START) < 0)
        throw SystemException(errno);
}

void DVBDemuxProtocol::stopFiltering() const
{
    if (::ioctl(body().fd(), DMX_STOP) < 0)
        throw SystemException(errno);
}

void DVBDemuxProtocol::openDevice(char const * path) const
{
    int fd = ::open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        throw SystemException(errno);
    // Reached only after a successful open: a failed one throws earlier and leaves the body's
    // descriptor as it was.
    body().fd(fd);
}

} // namespace velk
