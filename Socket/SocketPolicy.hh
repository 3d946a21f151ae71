// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_SOCKET_SOCKETPOLICY_HH
#define VELK_SOCKET_SOCKETPOLICY_HH

namespace velk {

// One base per policy axis. They hold nothing: they make every axis policy a
// polymorphic type whose dynamic type can be named and tested.

class AddressingPolicyBase
{
public:
    virtual ~AddressingPolicyBase();
};

class FramingPolicyBase
{
public:
    virtual ~FramingPolicyBase();
};

class CommunicationPolicyBase
{
public:
    virtual ~CommunicationPolicyBase();
};

class ReadPolicyBase
{
public:
    virtual ~ReadPolicyBase();
};

class WritePolicyBase
{
public:
    virtual ~WritePolicyBase();
};

class BufferingPolicyBase
{
public:
    virtual ~BufferingPolicyBase();
};

/// The run-time face of a socket policy: each axis policy as its axis base.
class SocketPolicyBase
{
public:
    virtual ~SocketPolicyBase();

    virtual AddressingPolicyBase const & theAddressingPolicy() const = 0;
    virtual FramingPolicyBase const & theFramingPolicy() const = 0;
    virtual CommunicationPolicyBase const & theCommunicationPolicy() const = 0;
    virtual ReadPolicyBase const & theReadPolicy() const = 0;
    virtual WritePolicyBase const & theWritePolicy() const = 0;
    virtual BufferingPolicyBase const & theBufferingPolicy() const = 0;
};

/// Six axis policies bundled into the type that fixes, at compile time, what
/// a socket handle can do: handle operations call the static operations of
/// the axis they belong to, so an operation an axis does not offer does not
/// exist on the handle.
template <class AddressingPolicy_, class FramingPolicy_, class CommunicationPolicy_,
          class ReadPolicy_, class WritePolicy_, class BufferingPolicy_>
class SocketPolicy : public SocketPolicyBase
{
public:
    typedef AddressingPolicy_ AddressingPolicy;
    typedef FramingPolicy_ FramingPolicy;
    typedef CommunicationPolicy_ CommunicationPolicy;
    typedef ReadPolicy_ ReadPolicy;
    typedef WritePolicy_ WritePolicy;
    typedef BufferingPolicy_ BufferingPolicy;

    AddressingPolicy const & theAddressingPolicy() const override;
    FramingPolicy const & theFramingPolicy() const override;
    CommunicationPolicy const & theCommunicationPolicy() const override;
    ReadPolicy const & theReadPolicy() const override;
    WritePolicy const & theWritePolicy() const override;
    BufferingPolicy const & theBufferingPolicy() const override;

    /// Throws std::bad_cast unless every axis policy of `other` is of this
    /// policy's axis type or derived from it, that is unless a handle of this
    /// policy may stand for a socket of `other`'s policy.
    static void checkBaseOf(SocketPolicyBase const & other);

private:
    AddressingPolicy theAddressingPolicy_;
    FramingPolicy theFramingPolicy_;
    CommunicationPolicy theCommunicationPolicy_;
    ReadPolicy theReadPolicy_;
    WritePolicy theWritePolicy_;
    BufferingPolicy theBufferingPolicy_;
};

} // namespace velk

#include "Socket/SocketPolicy.cti"

#endif
