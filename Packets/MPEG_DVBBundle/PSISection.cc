// SPDX-License-Identifier: BSD-2-Clause
#include "Packets/MPEG_DVBBundle/PSISection.hh"

#include "Packets/MPEG_DVBBundle/Crc32.hh"
#include "Packets/MPEG_DVBBundle/HeaderDump.hh"

namespace velk {

namespace {

// The bytes through the CRC_32 as section_length counts them; 0 when they
// do not lie inside the data or leave no room for a CRC.
PacketData::size_type sectionBytes(PacketData const & data)
{
    // section_length occupies bytes 1 and 2, so shorter data has no length to read.
    if (data.size() < 3)
        return 0;
    // The 12-bit length counts the bytes after the first three: B0 15 gives 21, so the section is
    // 24 bytes.
    PacketData::size_type const n = 3 + ((data.begin()[1] & 0x0Fu) << 8 | data.begin()[2]);
    return n <= data.size() && n >= 3 + 4 ? n : 0;
}

} // namespace

bool sectionCrcValid(PacketData const & data)
{
    PacketData::size_type const n = sectionBytes(data);
    // Testing n first keeps begin() from being dereferenced on empty data.
    return n != 0 && crc32Mpeg2(&*data.begin(), n) == 0;
}

bool sectionCrcValid(Packet const & section)
{
    return sectionCrcValid(section.data());
}

void setSectionCrc(PacketData & data)
{
    PacketData::size_type const n = sectionBytes(data);
    if (n == 0)
        throw TruncatedPacketException();
    // The old CRC bytes stay out of the sum: a 24-byte section is summed over 20 bytes and the
    // result stored at offset 20.
    std::uint32_t const crc = crc32Mpeg2(&*data.begin(), n - 4);
    Parse_UInt32(data.begin() + (n - 4), &data) = crc;
}

void detail::initPSISection(Parse_DSMCCSection const & p, std::uint8_t tableId)
{
    p.table_id() = tableId;
    p.ssi() = true;
    p.reserved_1() = 3;
    p.sec_length() = std::uint32_t(p.data().size() - 3);
    p.reserved_2() = 3;
    p.curr_next_indicator() = true;
}

void detail::finalizePSISection(PacketData & data)
{
    Parse_DSMCCSection p(data.begin(), &data);
    // The length goes in first, because setSectionCrc() finds the CRC's place by it and the sum
    // covers the length bytes.
    p.sec_length() = std::uint32_t(data.size() - 3);
    setSectionCrc(data);
}

void detail::dumpPSIVersion(HeaderDumpWriter & w, Parse_DSMCCSection const & p)
{
    // The writer stays in hexadecimal afterwards, which the PAT and PMT dumps rely on for the
    // fields they add next.
    w.hex()
        .field("  reserved_2: ", p.reserved_2())
        .field("  version_number: ", p.version_num())
        .field("  current_next_indicator: ", p.curr_next_indicator())
        .field("  section_number: ", p.sec_num())
        .field("  last_section_number: ", p.last_sec_num());
}

} // namespace velk
