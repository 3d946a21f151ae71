// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_EXAMPLES_DVBDEC_SECTIONSNIFFER_HH
#define VELK_EXAMPLES_DVBDEC_SECTIONSNIFFER_HH

// The sniffer of sectionsniffer: section filters on the run's input, a
// record per section read, and one per datagram its sections complete.

#include <map>
#include <optional>
#include <stdexcept>

#include "Examples/DVBdec/AutoPids.hh"
#include "Examples/DVBdec/Datagrams.hh"
#include "Examples/DVBdec/Filters.hh"
#include "Examples/DVBdec/SnifferBase.hh"
#include "Packets/PacketData.hh"

namespace dvbdec {

class SectionSniffer : public SnifferBase
{
public:
    explicit SectionSniffer(Run & run) : SnifferBase(run)
    {
        if (run.options().autoPids)
            auto_.emplace(input(), static_cast<InputConsumer &>(*this), run.options().tableId);
        else
            input().openSections(sectionFilters(run.options()), *this);
        openOutputs();
    }

    /// A recorded stream that ends before the tables named an MPE stream
    /// ends the run with an error; on an adapter the search goes on until
    /// the run is stopped.
    void finish()
    {
        SnifferBase::finish();
        Options const & o = run().options();
        if (auto_ && !auto_->found() && input().atEnd())
            throw InputError(o.input == "-" ? "standard input" : o.input, "no MPE stream found");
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
            error(Record::TooShort, r.pid, r.time, velk::TruncatedPacketException(), r.data,
                  r.size);
        } else {
            emit(Record{Record::Section, r.pid, r.time, r.data, r.size, nullptr});
            datagrams(r);
        }
        run().done();
    }

    void datagrams(Read const & r)
    {
        if (r.size < MpeHeader::size + 4)
            return;
        // The datagrams of each PID are put together on their own.
        DatagramAssembler & assembler = assemblers_[r.pid];
        DatagramAssembler::Result const result = assembler.section(r.data, r.size);
        if (result == DatagramAssembler::Lost || result == DatagramAssembler::LostAndComplete) {
            // Not on standard error: the sections lost are, when the
            // input knows of them.
            std::runtime_error const lost("a section of the datagram is missing");
            emit(Record{Record::LostDatagram, r.pid, r.time, r.data, r.size, &lost});
        }
        if (result == DatagramAssembler::Complete || result == DatagramAssembler::LostAndComplete) {
            std::size_t size = assembler.size();
            if (unsigned char const * ip = ipStart(assembler.data(), size, assembler.llcSnap()))
                emit(Record{Record::Datagram, r.pid, r.time, ip, size, nullptr});
        }
    }

    std::map<unsigned, DatagramAssembler> assemblers_;
    std::optional<AutoPids> auto_;
};

} // namespace dvbdec

#endif
