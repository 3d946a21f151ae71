// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_SOCKET_READWRITEPOLICY_HH
#define VELK_SOCKET_READWRITEPOLICY_HH

#include <sys/socket.h>

#include "Socket/AddressingPolicy.hh"
#include "Socket/FileHandle.hh"
#include "Socket/SocketPolicy.hh"

namespace velk {

// The read and write primitives hold the errno policy of all transfers: a
// call interrupted by a signal (EINTR) is repeated, one that would block
// (EAGAIN) transfers 0 bytes, any other failure throws SystemException.
// A 0 from read is thus either "nothing now" or the end of the data.

class ReadablePolicy : public ReadPolicyBase
{
public:
    static unsigned read(FileHandle handle, char * buffer, unsigned size);
    /// Stores the sender's address in `from` (a GenericSockAddr, an
    /// INetSocketAddress: any type with sockaddr_p() and
    /// sockaddr_capacity()). With nothing pending `from` stays as it was.
    template <class Address>
    static unsigned readfrom(FileHandle handle, char * buffer, unsigned size, Address & from);

private:
    static unsigned do_readfrom(FileHandle handle, char * buffer, unsigned size,
                                sockaddr * addr, socklen_t len);
};

/// A handle that cannot be read: it offers no read operations at all.
class NotReadablePolicy : public ReadPolicyBase
{};

class WriteablePolicy : public WritePolicyBase
{
public:
    static unsigned write(FileHandle handle, char const * buffer, unsigned size);
    /// `addr` of any type with sockaddr_p() and sockaddr_len().
    template <class Address>
    static unsigned writeto(FileHandle handle, Address const & addr, char const * buffer,
                            unsigned size);

private:
    static unsigned do_write(FileHandle handle, char const * buffer, unsigned size);
    static unsigned do_writeto(FileHandle handle, char const * buffer, unsigned size,
                               sockaddr const * addr, socklen_t len);
};

/// A handle that cannot be written: it offers no write operations at all.
class NotWriteablePolicy : public WritePolicyBase
{};

} // namespace velk

#include "Socket/ReadWritePolicy.cti"

#endif
