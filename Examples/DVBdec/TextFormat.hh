#ifndef VELK_EXAMPLES_DVBDEC_TEXTFORMAT_HH
#define VELK_EXAMPLES_DVBDEC_TEXTFORMAT_HH

// The programs' own text: per section the decoded datagram section header and
// the hex dump of its payload; per read of the DVR device its length, a
// decimal number on a line. Errors are on standard error only.

#include <boost/range/iterator_range.hpp>

#include "Examples/DVBdec/Format.hh"
#include "Examples/DVBdec/SectionPrinter.hh"

namespace dvbdec {

class TextFormat : public Format
{
public:
    void write(Record const & r, std::ostream & os) override
    {
        switch (r.kind) {
        case Record::Section:
            printSection(boost::make_iterator_range(r.data, r.data + r.size), os);
            break;
        case Record::Chunk:
            os << r.size << "\n";
            break;
        case Record::Datagram:
        case Record::TooShort:
        case Record::Overflow:
        case Record::LostDatagram:
            break;
        }
    }
};

} // namespace dvbdec

#endif
