// SPDX-License-Identifier: BSD-2-Clause
// A program built against an installed velk, with a packet type of its own:
// a record of a 3-byte header (a tag, an urgent flag and a 12-bit payload
// length) and its payload. A timer builds records and sends them over a
// socket pair; a scheduler callback receives and parses them.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "Packets/Packet.hh"
#include "Packets/PacketParser.hh"
#include "Packets/PacketType.hh"
#include "Packets/ParseInt.hh"
#include "Scheduler/Scheduler.hh"
#include "Utils/Exception.hh"
#include "Utils/TypeInfo.hh"
#include "Utils/impl/membind.hh"

using velk::Scheduler;

namespace {

// Sends three records from a timer to a reader on the other end of a socket pair, and ends once
// all have arrived. The parser lays out the header, the packet type finds the payload and fills in
// the length, and Link drives both ends. Its constructor registers the reader and arms the first
// timer; each send arms the next, and the last receive stops the scheduler. An exception caught in
// main becomes exit status 1.
struct Parse_Record : public velk::PacketParserBase
{
    Parse_Record(data_iterator i, state_type s) : PacketParserBase(i, s) {}

    VELK_PARSER_FIELDS(velk::PacketParserBase,
        (Field,   tag,    velk::Parse_UInt8)
        (Overlay, urgent, velk::Parse_Flag<0>)
        (Field,   length, velk::Parse_UIntField<4, 16>) )

    void init() const { defaultInit(); }
};

// One byte for the tag and two for the length; the Overlay entry adds none, as the flag shares the
// length's bytes.
static_assert(Parse_Record::fixed_bytes == 3, "a 3-byte header");

struct RecordType
    : public velk::PacketTypeBase,
      public velk::PacketTypeMixin<RecordType>
{
    typedef velk::PacketTypeMixin<RecordType> mixin;
    typedef Parse_Record parser;

    using mixin::init;
    using mixin::initSize;

    // The payload is `length` bytes after the header, cut to the data.
    static optional_range nextPacketRange(velk::Packet p)
    {
        velk::PacketData & data = p.data();
        // Must come before the length is read, which needs the whole header to be there.
        if (data.size() < initSize())
            return no_range();
        // With length 5 and 8 bytes of data the end is 3 + 5 = 8; if only 6 bytes arrived, it is
        // 6.
        size_type const end = std::min<size_type>(
            initSize() + p.as<velk::ConcretePacket<RecordType> >()->length(), data.size());
        return range(data.begin() + initSize(), data.begin() + end);
    }

    static void finalize(velk::Packet p)
    {
        // Needs the payload to be in place already: for "alpha" the packet has 8 bytes, so the
        // length becomes 5.
        p.as<velk::ConcretePacket<RecordType> >()->length() = p.size() - initSize();
    }
};

typedef velk::ConcretePacket<RecordType> Record;

// A file handle made from a bare descriptor. The default constructor lets Link hold its endpoints
// as members and assign them once the socket pair exists.
class Endpoint : public velk::FileHandle
{
public:
    Endpoint() {}
    explicit Endpoint(int fd)
        : velk::FileHandle(std::unique_ptr<velk::FileBody>(new velk::FileBody(fd)))
    {}
};

class Link
{
public:
    Link()
        : sent_(0), received_(0)
    {
        int fds[2];
        // SOCK_SEQPACKET keeps message boundaries, so one recv gives one whole record and no
        // reassembly is needed.
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) < 0)
            throw velk::SystemException(errno);
        in_ = Endpoint(fds[0]);
        out_ = Endpoint(fds[1]);
        // The callbacks hold `this`, so the Link has to stay where it is and alive while the
        // scheduler runs; main declares it before calling process().
        Scheduler::instance().add(in_, velk::membind(&Link::receive, this), Scheduler::EV_READ);
        Scheduler::instance().timeout(1, velk::membind(&Link::send, this));
    }

private:
    static constexpr unsigned Records = 3;

    void send()
    {
        static char const * const words[Records] = { "alpha", "beta", "gamma" };
        // The increment comes first for the lines below: tags run from 1 to 3, and the third
        // record is the urgent one.
        char const * word = words[sent_++];
        Record record = Record::create();
        velk::DataPacket payload = velk::DataPacket::createAfter(record, std::strlen(word));
        std::copy(word, word + std::strlen(word), payload.data().begin());
        record->tag() = sent_;
        record->urgent() = sent_ == Records;
        record.finalize();
        velk::PacketData & bytes = record.data();
        if (::send(out_.fd(), &*bytes.begin(), bytes.size(), 0) < 0)
            throw velk::SystemException(errno);
        // Stops after the last word; another call would index past `words`.
        if (sent_ < Records)
            Scheduler::instance().timeout(1, velk::membind(&Link::send, this));
    }

    void receive(Endpoint const & handle, Scheduler::EventId)
    {
        // Room enough for the longest record, 3 + 5 bytes; recv would cut a longer message.
        char buffer[64];
        ssize_t n = ::recv(handle.fd(), buffer, sizeof(buffer), 0);
        if (n < 0)
            throw velk::SystemException(errno);
        Record record = Record::create(std::string(buffer, n));
        velk::PacketData & payload = record.last().data();
        std::cout << "record " << record->tag() << ", " << record->length() << " bytes: "
                  << std::string(payload.begin(), payload.end())
                  << (record->urgent() ? " (urgent)" : "") << "\n";
        if (++received_ == Records)
            Scheduler::instance().terminate();
    }

    unsigned sent_;
    unsigned received_;
    Endpoint in_;
    Endpoint out_;
};

} // namespace

int main()
{
    try {
        Link link;
        Scheduler::instance().process();
    }
    catch (std::exception & ex) {
        std::cerr << velk::prettyName(typeid(ex)) << ": " << ex.what() << "\n";
        return 1;
    }
    return 0;
}
