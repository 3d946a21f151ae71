// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_EXAMPLES_DVBDEC_TEXTFORMAT_HH
#define VELK_EXAMPLES_DVBDEC_TEXTFORMAT_HH

// The programs' own text: per section the decoded datagram section header and
// the hex dump of its payload; per read of the DVR device its length, a
// decimal number on a line. Errors are on standard error only.

#include <boost/range/iterator_range.hpp>

#include "Examples/DVBdec/Format.hh"
#include "Examples/DVBdec/SectionPrinter.hh"

namespace dvbdec {

/// With several PIDs, each section's text and each read's line is preceded
/// by a line naming its PID, as "PID 500 (0x1f4)".
class TextFormat : public Format
{
public:
    explicit TextFormat(bool pidLines = false) : pidLines_(pidLines) {}

    void write(Record const & r, std::ostream & os) override
    {
        switch (r.kind) {
        case Record::Section:
            pidLine(r, os);
            printSection(boost::make_iterator_range(r.data, r.data + r.size), os);
            break;
        case Record::Chunk:
            pidLine(r, os);
            os << r.size << "\n";
            break;
        case Record::Datagram:
        case Record::TooShort:
        case Record::Overflow:
        case Record::LostDatagram:
            break;
        }
    }

private:
    void pidLine(Record const & r, std::ostream & os) const
    {
        if (pidLines_)
            os << "PID " << r.pid << " (0x" << std::hex << r.pid << std::dec << ")\n";
    }

    bool pidLines_;
};

} // namespace dvbdec

#endif
