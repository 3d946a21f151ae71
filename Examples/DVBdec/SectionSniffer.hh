#ifndef VELK_EXAMPLES_DVBDEC_SECTIONSNIFFER_HH
#define VELK_EXAMPLES_DVBDEC_SECTIONSNIFFER_HH

// The sniffer of sectionsniffer: section filters on the run's input, and a
// record per section read.

#include "Examples/DVBdec/Filters.hh"
#include "Examples/DVBdec/SnifferBase.hh"
#include "Packets/PacketData.hh"

namespace dvbdec {

class SectionSniffer : public SnifferBase
{
public:
    explicit SectionSniffer(Run & run) : SnifferBase(run)
    {
        input().openSections(sectionFilters(run.options()), *this);
        openOutputs();
    }

private:
    /// The datagram section header's fixed part: a shorter section has no
    /// header to show.
    static constexpr std::size_t headerSize = 12;

    void received(Read const & r) override
    {
        // Nothing pending after all (a wake-up for a hang-up).
        if (r.size == 0)
            return;
        Stats & stats = run().stats();
        ++stats.items;
        stats.bytes += r.size;
        if (r.size < headerSize) {
            ++stats.tooShort;
            error(Record::TooShort, r.pid, r.time, velk::TruncatedPacketException());
            return;
        }
        emit(Record{Record::Section, r.pid, r.time, r.data, r.size, nullptr});
    }
};

} // namespace dvbdec

#endif
