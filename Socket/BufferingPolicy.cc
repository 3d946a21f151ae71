// SPDX-License-Identifier: BSD-2-Clause
#include "Socket/BufferingPolicy.hh"

#include <cerrno>
#include <sys/socket.h>

#include "Utils/Exception.hh"

namespace velk {

namespace {

// Reads and sets a socket's kernel buffer sizes. The four public calls differ only in the option
// they pass to getSize() or setSize(), which throw SystemException with errno when the kernel
// refuses.
unsigned getSize(int fd, int option)
{
    int size = 0;
    socklen_t len = sizeof(size);
    if (::getsockopt(fd, SOL_SOCKET, option, &size, &len) < 0)
        throw SystemException(errno);
    return size;
}

void setSize(int fd, int option, unsigned size)
{
    // The option is an int to the kernel, so the size is converted before its address is passed.
    int value = size;
    if (::setsockopt(fd, SOL_SOCKET, option, &value, sizeof(value)) < 0)
        throw SystemException(errno);
}

} // namespace

unsigned SocketBufferingPolicy::rcvbuf(FileHandle handle)
{
    return getSize(handle.fd(), SO_RCVBUF);
}

// On Linux, setting 65536 reads back as 131072 if the system limit allows it.
void SocketBufferingPolicy::rcvbuf(FileHandle handle, unsigned size)
{
    setSize(handle.fd(), SO_RCVBUF, size);
}

unsigned SocketBufferingPolicy::sndbuf(FileHandle handle)
{
    return getSize(handle.fd(), SO_SNDBUF);
}

void SocketBufferingPolicy::sndbuf(FileHandle handle, unsigned size)
{
    setSize(handle.fd(), SO_SNDBUF, size);
}

} // namespace velk
