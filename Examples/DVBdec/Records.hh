// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_EXAMPLES_DVBDEC_RECORDS_HH
#define VELK_EXAMPLES_DVBDEC_RECORDS_HH

// What a sniffer hands its outputs: one record per section or read, and one
// per error the run survives. A sink (the text in a format, a pcap file, a
// recording) takes every record and keeps what it is for.

#include <cstddef>
#include <exception>
#include <sys/time.h>

namespace dvbdec {

struct Record
{
    enum Kind {
        Section,    // one section read from a section filter
        Chunk,      // one read of transport-stream packets (possibly empty)
        Datagram,   // a whole IP datagram, from the section just read and those before
        TooShort,   // a section too short for its header; not shown as a section
        Overflow,   // the input dropped data it could not hold
        LostDatagram,  // a datagram with a section missing, dropped
    };

    Kind kind;
    unsigned pid;           // the filter's PID
    timeval time;           // when it was read
    unsigned char const * data;
    std::size_t size;
    std::exception const * error;   // what is reported, for the error kinds

    bool isError() const { return kind >= TooShort; }
};

/// An output of the records.
class Sink
{
public:
    virtual ~Sink() = default;
    virtual void record(Record const & r) = 0;
    /// The run has ended: what is buffered is written out. Throws when it
    /// could not be.
    virtual void finish() {}
};

} // namespace dvbdec

#endif
