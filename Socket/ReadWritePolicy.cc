// SPDX-License-Identifier: BSD-2-Clause
#include "Socket/ReadWritePolicy.hh"

#include <cerrno>
#include <unistd.h>

#include "Utils/Exception.hh"

namespace velk {

namespace {

// Runs the read, write, recvfrom and sendto system calls on a handle's descriptor. Each transfer
// takes the descriptor from the handle once and wraps its system call in a lambda, which the loop
// here runs until it gives a byte count, 0 for EAGAIN, or an exception carrying errno. A lambda
// must therefore be repeatable, because EINTR runs it again from the start.
template <class Call>
unsigned transfer(Call call)
{
    for (;;) {
        ssize_t rv = call();
        if (rv >= 0)
            return rv;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN)
            return 0;
        throw SystemException(errno);
    }
}

} // namespace

unsigned ReadablePolicy::read(FileHandle handle, char * buffer, unsigned size)
{
    int fd = handle.fd();
    return transfer([=] { return ::read(fd, buffer, size); });
}

unsigned ReadablePolicy::do_readfrom(FileHandle handle, char * buffer, unsigned size,
                                     sockaddr * addr, socklen_t len)
{
    int fd = handle.fd();
    // recvfrom overwrites the length; each try starts from the caller's.
    return transfer([=] {
        socklen_t l = len;
        return ::recvfrom(fd, buffer, size, 0, addr, &l);
    });
}

unsigned WriteablePolicy::write(FileHandle handle, char const * buffer, unsigned size)
{
    return do_write(handle, buffer, size);
}

unsigned WriteablePolicy::do_write(FileHandle handle, char const * buffer, unsigned size)
{
    int fd = handle.fd();
    // A partial count is returned as it is: if 300 of 1000 bytes are taken, the result is 300 and
    // the caller has to send the rest.
    return transfer([=] { return ::write(fd, buffer, size); });
}

unsigned WriteablePolicy::do_writeto(FileHandle handle, char const * buffer, unsigned size,
                                     sockaddr const * addr, socklen_t len)
{
    int fd = handle.fd();
    return transfer([=] { return ::sendto(fd, buffer, size, 0, addr, len); });
}

} // namespace velk
