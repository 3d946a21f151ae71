// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_EXAMPLES_DVBDEC_INPUT_HH
#define VELK_EXAMPLES_DVBDEC_INPUT_HH

// Where a sniffer's data comes from. An input opens section filters and
// transport-stream taps for lists of PIDs, registers what it reads with the
// scheduler, and hands each read to an InputConsumer; the sniffer decides
// what the read is (a section, a chunk of packets). The device input
// (DeviceInput.hh) is the DVB demultiplexer; another source is one more
// Input and one more line in openInput() (Inputs.hh).

#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <sys/time.h>
#include <vector>

namespace dvbdec {

/// One section filter: the sections of `pid` whose first byte is `tableId`,
/// with a correct CRC.
struct SectionFilter
{
    unsigned pid;
    unsigned tableId;
};

/// One read of an input.
struct Read
{
    unsigned pid;      // the PID of the filter or tap it came from
    timeval time;      // when it was read
    unsigned char const * data;   // valid during the call
    std::size_t size;  // 0: nothing was pending (a wake-up for a hang-up, say)
};

class InputConsumer
{
public:
    virtual void received(Read const & read) = 0;
    /// Data of `pid` was lost before it could be read (the kernel's
    /// EOVERFLOW); reading goes on. `error` is what is reported.
    virtual void lost(unsigned pid, timeval const & time, std::exception const & error) = 0;

protected:
    ~InputConsumer() = default;
};

class Input
{
public:
    virtual ~Input() = default;
    /// One filter for each entry, each section read to `consumer`.
    virtual void openSections(std::vector<SectionFilter> const & filters,
                              InputConsumer & consumer) = 0;
    /// The transport-stream packets of `pids`, each read to `consumer`.
    virtual void openTsTaps(std::vector<unsigned> const & pids, InputConsumer & consumer) = 0;
    /// Stops and closes the section filter opened for `filter`'s PID and
    /// table id; none open, nothing. Not from within that filter's reads.
    virtual void closeSection(SectionFilter const & filter) = 0;
    /// The input came to its end (a recorded stream did); a device never does.
    virtual bool atEnd() const { return false; }
    /// What the input counted, for the end of the --stats line (", 3 lost");
    /// most count nothing of their own.
    virtual std::string figures() const { return std::string(); }
};

struct Options;
typedef std::unique_ptr<Input> (*InputFactory)(Options const &);

} // namespace dvbdec

#endif
