// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_SOCKET_SOCKETPROTOCOL_HH
#define VELK_SOCKET_SOCKETPROTOCOL_HH

#include <map>
#include <memory>
#include <string>
#include <boost/lexical_cast.hpp>
#include <boost/noncopyable.hpp>

#include "Socket/SocketPolicy.hh"

namespace velk {

class SocketBody;

namespace detail {

/// A string made from any value that boost::lexical_cast can write, and from
/// bool as "true" or "false".
class ConvertibleString : public std::string
{
public:
    ConvertibleString();
    ConvertibleString(bool v);
    template <class T>
    ConvertibleString(T const & v);
};

} // namespace detail

/// Facts about a socket, by name, for a readable description of a handle.
typedef std::map<std::string, detail::ConvertibleString> SocketStateMap;

/// Where the kind of socket or device lives: its policy, how much a read
/// should be ready to receive, how its end is judged, and what it reports
/// about itself. A protocol belongs to one body for the body's whole life.
class SocketProtocol : boost::noncopyable
{
public:
    SocketProtocol();
    virtual ~SocketProtocol();

    virtual SocketPolicyBase const & policy() const = 0;
    /// A new protocol of the same dynamic type, attached to no body.
    virtual std::unique_ptr<SocketProtocol> clone() const = 0;
    /// The buffer size a read should offer now; 0 means nothing is pending.
    virtual unsigned available() const = 0;
    virtual bool eof() const = 0;
    /// Adds protocol-specific entries; this version adds nothing.
    virtual void state(SocketStateMap & map, unsigned lod) const;

    /// The attached body; asserts that there is one.
    SocketBody & body() const;

private:
    SocketBody * body_;

    friend class SocketBody;
};

/// Supplies the policy of a protocol class. Protocol facets derive virtually
/// from SocketProtocol too, so a protocol has one SocketProtocol part and one
/// body.
template <class SPolicy>
class ConcreteSocketProtocol : public virtual SocketProtocol
{
public:
    typedef SPolicy Policy;

    Policy const & policy() const override;

private:
    Policy policy_;
};

} // namespace velk

#include "Socket/SocketProtocol.cci"
#include "Socket/SocketProtocol.cti"

#endif
