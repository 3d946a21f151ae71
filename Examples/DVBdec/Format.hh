#ifndef VELK_EXAMPLES_DVBDEC_FORMAT_HH
#define VELK_EXAMPLES_DVBDEC_FORMAT_HH

// How records are printed: one Format per way of showing them, chosen by
// the options, written to the text output by the TextSink (Sinks.hh).

#include <ostream>

#include "Examples/DVBdec/Records.hh"

namespace dvbdec {

class Format
{
public:
    virtual ~Format() = default;
    /// Writes `r` to `os`; may write nothing (an error the format leaves to
    /// standard error).
    virtual void write(Record const & r, std::ostream & os) = 0;
};

} // namespace dvbdec

#endif
