// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_PACKETS_MPEG_DVBBUNDLE_PSISECTION_HH
#define VELK_PACKETS_MPEG_DVBBUNDLE_PSISECTION_HH

// What the program-specific information tables (ISO/IEC 13818-1 2.4.4)
// share: the long section header of the DSM-CC section, a CRC_32 at the
// end that section_length gives, and no payload layer after them.

#include "Packets/MPEG_DVBBundle/DSMCCSection.hh"

namespace velk {

/// Whether the section's CRC_32 checks: section_length lies inside the
/// data and the CRC-32/MPEG-2 over the section, its CRC_32 included, is 0.
bool sectionCrcValid(PacketData const & data);
bool sectionCrcValid(Packet const & section);

/// Writes the CRC_32 of the section that section_length gives into its
/// last four bytes. Throws TruncatedPacketException when section_length
/// does not lie inside the data or leaves no room for the CRC.
void setSectionCrc(PacketData & data);

namespace detail {

    void initPSISection(Parse_DSMCCSection const & p, std::uint8_t tableId);
    void finalizePSISection(PacketData & data);

} // namespace detail

/// What the packet types of the tables share: the whole table is one layer,
/// with no payload after it. A new one is the header and the CRC_32, the
/// header set; finalize() sets section_length from the size and the CRC_32.
template <class Parser>
struct PSISectionTypeBase : public PacketTypeBase
{
    typedef Parser parser;

    static PacketData::size_type initSize() { return Parser::fixed_bytes + 4; }

    static void init(Packet p)
    {
        Parser const f(p.data().begin(), &p.data());
        detail::initPSISection(f, Parser::table_id_value);
        f.init();
    }

    static void finalize(Packet p) { detail::finalizePSISection(p.data()); }
};

namespace detail {

    /// A new section's header: table id, the syntax indicator, reserved bits
    /// set, section_length for the data's size, current.
    void initPSISection(Parse_DSMCCSection const & p, std::uint8_t tableId);
    /// section_length from the data's size, then the CRC_32.
    void finalizePSISection(PacketData & data);

    /// The lines after the table id extension, reserved_2 to
    /// last_section_number, in hexadecimal.
    void dumpPSIVersion(HeaderDumpWriter & w, Parse_DSMCCSection const & p);

} // namespace detail

} // namespace velk

#endif
