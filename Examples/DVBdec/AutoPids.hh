// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_EXAMPLES_DVBDEC_AUTOPIDS_HH
#define VELK_EXAMPLES_DVBDEC_AUTOPIDS_HH

// -p auto: the sections of the MPE streams the tables announce. A filter on
// PID 0 reads the PAT; each program's PMT PID gets a filter of its own; each
// PMT version names the program's streams, and every one that carries MPE
// (a data broadcast id descriptor saying 0x0005, or stream type 0x0A to
// 0x0D where no such descriptor says otherwise) gets a filter for the
// run's table id, reported on standard error one line each, as are the
// filters a new version drops. A table that does not parse or fails its
// CRC is reported once and ignored.

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include <boost/range/iterator_range.hpp>

#include "Examples/DVBdec/Errors.hh"
#include "Examples/DVBdec/Input.hh"
#include "Packets/MPEG_DVBBundle/Crc32.hh"
#include "Packets/MPEG_DVBBundle/ProgramAssociationSection.hh"
#include "Packets/MPEG_DVBBundle/ProgramMapSection.hh"

namespace dvbdec {

/// Whether a stream of a PMT carries MPE.
inline bool carriesMpe(velk::Parse_PMTStream const & s)
{
    for (velk::Parse_Descriptor d : s.descriptors())
        if (velk::decodes<velk::Parse_DataBroadcastIdDescriptor>(d))
            return velk::decoded<velk::Parse_DataBroadcastIdDescriptor>(d).data_broadcast_id()
                == velk::Parse_DataBroadcastIdDescriptor::mpe;
    unsigned const type = s.stream_type();
    return type >= 0x0A && type <= 0x0D;
}

class AutoPids : private InputConsumer
{
public:
    /// The MPE filters go to `sections`.
    AutoPids(Input & input, InputConsumer & sections, unsigned tableId)
        : input_(input), sections_(sections), tableId_(tableId)
    {
        input_.openSections({SectionFilter{0, velk::Parse_PAT::table_id_value}}, *this);
    }

    /// An MPE stream was found at some time of the run.
    bool found() const { return found_; }

private:
    struct Program
    {
        unsigned pmtPid = 0;
        int version = -1;              // of the PMT last followed
        std::set<unsigned> mpe;        // the PIDs it gave
    };

    void received(Read const & r) override
    {
        if (r.size == 0)
            return;
        try {
            if (r.pid == 0)
                pat(r);
            else
                pmt(r);
        }
        catch (velk::TruncatedPacketException const &) {
            broken(r, "does not parse");
        }
    }

    /// The tables repeat; a lost one comes again.
    void lost(unsigned, timeval const &, std::exception const &) override {}

    /// Whether the section is a whole current table of `tableId`; a broken
    /// one is reported (once) and refused.
    bool usable(Read const & r, unsigned tableId, velk::Packet const & p)
    {
        if (r.data[0] != tableId)
            return false;
        if (!velk::sectionCrcValid(p)) {
            broken(r, "fails its CRC");
            return false;
        }
        return velk::Parse_DSMCCSection(p.data().begin(), &p.data()).curr_next_indicator();
    }

    void broken(Read const & r, char const * what)
    {
        std::uint32_t const crc = velk::crc32Mpeg2(r.data, r.size);
        if (!reported_.insert({r.pid, crc}).second)
            return;
        reportNote(std::string(r.data[0] == 0 ? "PAT" : "PMT") + " on PID " + pidText(r.pid)
                   + " " + what + ", ignored");
    }

    void pat(Read const & r)
    {
        velk::PATSection pat = velk::PATSection::create(
            boost::make_iterator_range(r.data, r.data + r.size));
        if (!usable(r, velk::Parse_PAT::table_id_value, pat))
            return;
        std::vector<std::pair<unsigned, unsigned>> found;
        for (velk::Parse_PATProgram p : pat->programs())
            if (!p.network())
                found.emplace_back(p.program_number(), p.pid());
        for (auto const & [number, pid] : found) {
            auto const known = programs_.find(number);
            if (known != programs_.end() && known->second.pmtPid == pid)
                continue;
            Program & program = programs_[number];
            program = Program();
            program.pmtPid = pid;
            if (pmtFilters_[pid]++ == 0)
                input_.openSections({SectionFilter{pid, velk::Parse_PMT::table_id_value}}, *this);
        }
    }

    void pmt(Read const & r)
    {
        velk::PMTSection pmt = velk::PMTSection::create(
            boost::make_iterator_range(r.data, r.data + r.size));
        if (!usable(r, velk::Parse_PMT::table_id_value, pmt))
            return;
        auto const it = programs_.find(pmt->program_number());
        if (it == programs_.end() || it->second.pmtPid != r.pid)
            return;
        Program & program = it->second;
        int const version = int(pmt->version_num());
        if (version == program.version)
            return;
        std::set<unsigned> mpe;
        for (velk::Parse_PMTStream s : pmt->streams())
            if (carriesMpe(s))
                mpe.insert(s.elementary_pid());
        program.version = version;
        std::string const name = "program " + std::to_string(it->first) + ": ";
        for (unsigned pid : program.mpe) {
            if (mpe.count(pid))
                continue;
            reportNote(name + "MPE PID " + pidText(pid) + " dropped");
            if (--mpeFilters_[pid] == 0)
                input_.closeSection(SectionFilter{pid, tableId_});
        }
        for (unsigned pid : mpe) {
            if (program.mpe.count(pid))
                continue;
            reportNote(name + "MPE on PID " + pidText(pid));
            found_ = true;
            if (mpeFilters_[pid]++ == 0)
                input_.openSections({SectionFilter{pid, tableId_}}, sections_);
        }
        program.mpe = mpe;
    }

    static std::string pidText(unsigned pid)
    {
        char hex[8];
        std::snprintf(hex, sizeof(hex), "%x", pid);
        return std::to_string(pid) + " (0x" + hex + ")";
    }

    Input & input_;
    InputConsumer & sections_;
    unsigned tableId_;
    bool found_ = false;
    std::map<unsigned, Program> programs_;         // by program number
    std::map<unsigned, unsigned> pmtFilters_;      // programs per PMT PID
    std::map<unsigned, unsigned> mpeFilters_;      // programs per MPE PID
    std::set<std::pair<unsigned, std::uint32_t>> reported_;
};

} // namespace dvbdec

#endif
