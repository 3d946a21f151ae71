// SPDX-License-Identifier: BSD-2-Clause
#include "Socket/FileHandle.hh"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "Utils/Exception.hh"

namespace velk {

// Manages the life and state of one descriptor. close() reports errors and terminate() swallows
// them; the destructor tries the first and falls back to the second, so no exception leaves it.
FileBody::~FileBody()
{
    if (valid()) {
        try {
            close();
        }
        catch (...) {
            terminate();
        }
    }
}

void FileBody::close()
{
    if (!valid())
        throw SystemException(EBADF);
    v_close();
    fd_ = -1;
}

void FileBody::terminate()
{
    if (valid()) {
        v_terminate();
        fd_ = -1;
    }
}

bool FileBody::blocking() const
{
    int flags = ::fcntl(fd(), F_GETFL);
    if (flags < 0)
        throw SystemException(errno);
    return !(flags & O_NONBLOCK);
}

void FileBody::blocking(bool status)
{
    // F_SETFL replaces the whole set of status flags, so the current ones are read first;
    // otherwise O_APPEND, for example, would be lost.
    int flags = ::fcntl(fd(), F_GETFL);
    if (flags < 0)
        throw SystemException(errno);
    if (status)
        flags &= ~O_NONBLOCK;
    else
        flags |= O_NONBLOCK;
    if (::fcntl(fd(), F_SETFL, flags) < 0)
        throw SystemException(errno);
}

void FileBody::v_close()
{
    if (::close(fd_) != 0)
        throw SystemException(errno);
}

void FileBody::v_terminate()
{
    ::close(fd_);
}

bool FileBody::v_eof() const
{
    return false;
}

bool FileBody::v_valid() const
{
    return true;
}

bool FileBody::pollCheck(int fd, bool incoming, bool block) const
{
    // poll() skips a negative descriptor: without a limit it would wait
    // for good.
    if (fd < 0)
        throw SystemException(EBADF);
    struct pollfd pfd;
    pfd.fd = fd;
    pfd.events = incoming ? POLLIN : POLLOUT;
    pfd.revents = 0;
    int rv;
    // A signal handler ends poll() with EINTR; repeating the call keeps a wait from returning
    // before the descriptor is ready.
    do
        rv = ::poll(&pfd, 1, block ? -1 : 0);
    while (rv < 0 && errno == EINTR);
    if (rv < 0)
        throw SystemException(errno);
    // A number that is not open is reported, not failed, by poll().
    if (pfd.revents & POLLNVAL)
        throw SystemException(EBADF);
    // Zero, nothing ready, comes only from the call with timeout 0.
    return rv > 0;
}

} // namespace velk
