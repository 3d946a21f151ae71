// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_EXAMPLES_DVBDEC_DVRSNIFFER_HH
#define VELK_EXAMPLES_DVBDEC_DVRSNIFFER_HH

// The sniffer of dvrsniffer: transport-stream taps on the run's input, and
// a record per read, an empty one included.

#include "Examples/DVBdec/Filters.hh"
#include "Examples/DVBdec/SnifferBase.hh"

namespace dvbdec {

class DvrSniffer : public SnifferBase
{
public:
    explicit DvrSniffer(Run & run) : SnifferBase(run)
    {
        input().openTsTaps(tsTapPids(run.options()), *this);
        openOutputs();
    }

private:
    void received(Read const & r) override
    {
        Stats & stats = run().stats();
        ++stats.items;
        stats.bytes += r.size;
        // A packet names its own PID.
        unsigned const pid = r.size >= 3 && r.data[0] == 0x47
            ? (unsigned(r.data[1] & 0x1F) << 8 | r.data[2]) : r.pid;
        emit(Record{Record::Chunk, pid, r.time, r.data, r.size, nullptr});
        run().done();
    }
};

} // namespace dvbdec

#endif
