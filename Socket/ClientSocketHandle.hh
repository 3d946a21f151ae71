// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_SOCKET_CLIENTSOCKETHANDLE_HH
#define VELK_SOCKET_CLIENTSOCKETHANDLE_HH

#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include "Socket/AddressingPolicy.hh"
#include "Socket/FileHandle.hh"
#include "Socket/SocketHandle.hh"
#include "Utils/IteratorTraits.hh"

namespace velk {

namespace detail {

/// `R`, provided the axis call named by `Check` exists. Every operation of a
/// client handle states its axis call this way, so an operation whose axis
/// policy does not offer it is not there at all: calling it does not compile.
template <class Check, class R>
using IfOffered = R;

template <class P>
using ReadCall = decltype(P::ReadPolicy::read(std::declval<FileHandle>(),
                                              static_cast<char *>(nullptr), 0u));
/// The address type of the addressing axis (GenericSockAddr,
/// INetSocketAddress); a policy without addresses has none.
template <class P>
using AddressOf = typename P::AddressingPolicy::Address;

template <class P>
using ReadfromCall = decltype(P::ReadPolicy::readfrom(
    std::declval<FileHandle>(), static_cast<char *>(nullptr), 0u,
    std::declval<typename P::AddressingPolicy::Address &>()));
template <class P>
using WriteCall = decltype(P::WritePolicy::write(std::declval<FileHandle>(),
                                                 static_cast<char const *>(nullptr), 0u));
template <class P>
using WritetoCall = decltype(P::WritePolicy::writeto(
    std::declval<FileHandle>(),
    std::declval<typename P::AddressingPolicy::Address const &>(),
    static_cast<char const *>(nullptr), 0u));
template <class P>
using AddressCall = decltype(P::AddressingPolicy::local(
    std::declval<FileHandle>(), std::declval<typename P::AddressingPolicy::Address &>()));
template <class P>
using BufferCall = decltype(P::BufferingPolicy::rcvbuf(std::declval<FileHandle>()));

template <class Range>
using RangeIterator = decltype(std::begin(std::declval<Range const &>()));

/// Reading into the range of a handle. Contiguous byte storage is read into
/// in place; anything else through a buffer of the range's length, copied.
template <class Handle, class Range,
          bool Contiguous =
              contiguous_storage_iterator<RangeIterator<Range>>::value
              && sizeof(typename std::iterator_traits<RangeIterator<Range>>::value_type) == 1>
struct ReadRange
{
    static RangeIterator<Range> read(Handle & handle, Range const & range);
};

template <class Handle, class Range>
struct ReadRange<Handle, Range, true>
{
    static RangeIterator<Range> read(Handle & handle, Range const & range);
};

} // namespace detail

/// The handle user code reads and writes through. Each operation asks the
/// protocol how much to read and calls the static operation of its policy
/// axis; the operations an axis does not offer do not exist.
template <class SPolicy>
class ClientSocketHandle : public SocketHandle<SPolicy>
{
public:
    typedef typename SPolicy::AddressingPolicy AddressingPolicy;
    typedef typename SPolicy::FramingPolicy FramingPolicy;
    typedef typename SPolicy::CommunicationPolicy CommunicationPolicy;
    typedef typename SPolicy::ReadPolicy ReadPolicy;
    typedef typename SPolicy::WritePolicy WritePolicy;
    typedef typename SPolicy::BufferingPolicy BufferingPolicy;

    /// A handle without body.
    ClientSocketHandle();

    // Read axis. A read prepares for protocol().available() bytes, cut to
    // `limit` when that is not 0; on a blocking handle whose protocol reports
    // 0 it first waits until the descriptor is readable.

    /// One read, the string trimmed to what arrived; empty when nothing was
    /// pending (EAGAIN) or at the end of the data.
    template <class P = SPolicy>
    detail::IfOffered<detail::ReadCall<P>, std::string> read(unsigned limit = 0);

    /// Resizes `container` to the bytes read. A failing read leaves it at the
    /// size prepared for the read.
    template <class Sequence, class P = SPolicy>
    detail::IfOffered<detail::ReadCall<P>,
                      detail::IfOffered<decltype(std::declval<Sequence &>().resize(0u)), void>>
    read(Sequence & container, unsigned limit);

    /// Reads into an existing range; returns the iterator after the last
    /// byte stored.
    template <class Range, class P = SPolicy>
    detail::IfOffered<detail::ReadCall<P>, detail::RangeIterator<Range>>
    read(Range const & range);

    /// Returns `start` plus the number of bytes read.
    template <class P = SPolicy>
    detail::IfOffered<detail::ReadCall<P>, char *> read(char * start, char * end);

    /// Read axis with the addressing axis: one message and its sender's
    /// address. An empty string is either of two things, told apart by the
    /// address only: nothing was pending on a non-blocking handle (EAGAIN;
    /// the address is left unset, family AF_UNSPEC) or an empty datagram
    /// arrived (the address is its sender's). A message longer than the read
    /// is cut to it; the rest of a datagram is lost.
    template <class P = SPolicy>
    detail::IfOffered<detail::ReadfromCall<P>, std::pair<std::string, detail::AddressOf<P>>>
    readfrom(unsigned limit = 0);

    /// As readfrom(limit), into [start, end); returns `start` plus the bytes
    /// read. With nothing pending `from` is not written at all: it keeps
    /// whatever it held.
    template <class P = SPolicy>
    detail::IfOffered<detail::ReadfromCall<P>, char *>
    readfrom(char * start, char * end, detail::AddressOf<P> & from);

    // Write axis: each returns the position after the last byte written; a
    // write that would block writes nothing.

    template <class P = SPolicy>
    detail::IfOffered<detail::WriteCall<P>, char const *>
    write(char const * start, char const * end);

    template <class P = SPolicy>
    detail::IfOffered<detail::WritetoCall<P>, char const *>
    writeto(detail::AddressOf<P> const & addr, char const * start, char const * end);

    // Addressing axis.

    template <class P = SPolicy>
    detail::IfOffered<detail::AddressCall<P>, void> connect(detail::AddressOf<P> const & addr);
    template <class P = SPolicy>
    detail::IfOffered<detail::AddressCall<P>, void> bind(detail::AddressOf<P> const & addr);
    template <class P = SPolicy>
    detail::IfOffered<detail::AddressCall<P>, detail::AddressOf<P>> peer() const;
    template <class P = SPolicy>
    detail::IfOffered<detail::AddressCall<P>, void> peer(detail::AddressOf<P> & addr) const;
    template <class P = SPolicy>
    detail::IfOffered<detail::AddressCall<P>, detail::AddressOf<P>> local() const;
    template <class P = SPolicy>
    detail::IfOffered<detail::AddressCall<P>, void> local(detail::AddressOf<P> & addr) const;

    // Buffering axis.

    template <class P = SPolicy>
    detail::IfOffered<detail::BufferCall<P>, unsigned> rcvbuf() const;
    template <class P = SPolicy>
    detail::IfOffered<detail::BufferCall<P>, void> rcvbuf(unsigned size);
    template <class P = SPolicy>
    detail::IfOffered<detail::BufferCall<P>, unsigned> sndbuf() const;
    template <class P = SPolicy>
    detail::IfOffered<detail::BufferCall<P>, void> sndbuf(unsigned size);

    static ClientSocketHandle cast_static(FileHandle handle);
    /// As SocketHandle::cast_dynamic; a server body is refused too.
    static ClientSocketHandle cast_dynamic(FileHandle handle);

protected:
    ClientSocketHandle(FileHandle other, bool);
    /// A client body (not a server) over `protocol`, with descriptor `fd`.
    ClientSocketHandle(std::unique_ptr<SocketProtocol> protocol, int fd);

private:
    unsigned available();
};

} // namespace velk

#include "Socket/ClientSocketHandle.cti"

#endif
