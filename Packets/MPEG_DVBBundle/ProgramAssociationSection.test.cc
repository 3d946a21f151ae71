// SPDX-License-Identifier: BSD-2-Clause
#include "Packets/MPEG_DVBBundle/ProgramAssociationSection.hh"

#include <sstream>
#include <gtest/gtest.h>
#include "Packets/MPEG_DVBBundle/ProgramTables.test.hh"

using namespace velk;
using velk::test::Octets;

namespace {

// Returns the whole dump as a string; an exception from the dump passes through to the caller.
std::string dumped(PATSection p)
{
    std::ostringstream os;
    p.dump(os);
    return os.str();
}

// The CRC line is left out, since the test adds it from the bytes. Bases are mixed: section_length
// 21 is decimal, while version_number 11 is hexadecimal for 17.
char const patDump[] =
    "Program Association Section:\n"
    "  table_id: 0x0\n"
    "  section_syntax_indicator: 1\n"
    "  private_indicator: 0\n"
    "  reserved_1: 3\n"
    "  section_length: 21\n"
    "  transport_stream_id: 0x7\n"
    "  reserved_2: 3\n"
    "  version_number: 11\n"
    "  current_next_indicator: 1\n"
    "  section_number: 0\n"
    "  last_section_number: 0\n"
    "  program_number: 0x0\n"
    "    reserved: 7\n"
    "    network_PID: 0x10\n"
    "  program_number: 0x1\n"
    "    reserved: 7\n"
    "    program_map_PID: 0x100\n"
    "  program_number: 0x2\n"
    "    reserved: 7\n"
    "    program_map_PID: 0x1200\n";

} // namespace

TEST(PATSection, ReadsAndDumpsTheProgramLoop)
{
    Octets const bytes = test::patBytes();
    PATSection pat = PATSection::create(bytes);
    EXPECT_EQ(7u, pat->transport_stream_id());
    EXPECT_EQ(17u, pat->version_num());
    // The entries are indexed below, so a wrong count has to end the test here.
    ASSERT_EQ(3u, pat->programs().size());
    EXPECT_TRUE(pat->programs()[0].network());
    EXPECT_EQ(0x10u, pat->programs()[0].pid());
    EXPECT_EQ(2u, pat->programs()[2].program_number());
    EXPECT_EQ(0x1200u, pat->programs()[2].pid());
    // Big-endian, as in the section. The top byte is widened before its shift because 24 places
    // could overflow an int; the others fit.
    std::uint32_t const crc = std::uint32_t(bytes[20]) << 24 | bytes[21] << 16 | bytes[22] << 8 | bytes[23];
    EXPECT_EQ(crc, pat->crc());
    EXPECT_EQ(std::string(patDump) + "  CRC: " + std::to_string(crc) + "\n", dumped(pat));
    EXPECT_TRUE(sectionCrcValid(pat));
}

TEST(PATSection, BuiltFromNothingIsTheTableAsWritten)
{
    PATSection pat = PATSection::create();
    // The 8-byte section header and the 4-byte CRC, with an empty loop between them.
    EXPECT_EQ(12u, pat.size());
    pat->tabel_id_extension() = 7;
    pat->version_num() = 17;
    auto programs = pat->programs();
    unsigned const pids[] = {0x10, 0x100, 0x1200};
    for (unsigned n = 0; n < 3; ++n) {
        // The entry is fetched anew in each round and filled before the next push_back() changes
        // the bytes. Its number is the loop counter, so the first entry, 0, is the network's.
        Parse_PATProgram p = programs.push_back();
        p.program_number() = std::uint16_t(n);
        p.pid() = pids[n];
    }
    // The list keeps section_length current without finalize(): 12 + 3 * 4 = 24 bytes, less the
    // first three, is 21.
    EXPECT_EQ(21u, pat->sec_length());
    pat.finalize();
    Octets const want = test::patBytes();
    // Equality of all bytes also covers what the test never sets itself: the table id, the
    // reserved bits and the CRC.
    EXPECT_EQ(want, Octets(pat.data().begin(), pat.data().end()));

    programs = pat->programs();
    // Dropping the network entry leaves 20 bytes, hence the section_length of 17 below, and the
    // second finalize() has to renew the CRC.
    programs.erase(programs.begin());
    pat.finalize();
    EXPECT_EQ(17u, pat->sec_length());
    EXPECT_EQ(2u, pat->programs().size());
    EXPECT_TRUE(sectionCrcValid(pat));
}

// A broken table is an exception at the dump, before anything is written.
TEST(PATSection, ALoopThatDoesNotFitDumpsNothing)
{
    struct Case
    {
        char const * what;
        std::size_t at;
        std::uint8_t value;
        std::size_t keep;
    };
    // The lengths, worked out: 0x19 makes 28 bytes of the 24 present; 0x13 leaves 10 bytes for the
    // loop, two and a half entries; 0x05 makes 8 bytes, too few for header and CRC. The last case
    // rewrites the table id with its own value and only cuts the data, in the second entry.
    Case const cases[] = {
        {"section_length past the data", 2, 0x19, 0},
        {"half a program entry", 2, 0x13, 0},
        {"section_length shorter than the header", 2, 0x05, 0},
        {"cut inside the loop", 0, 0x00, 15},
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.what);
        Octets bytes = test::patBytes();
        bytes[c.at] = c.value;
        if (c.keep)
            bytes.resize(c.keep);
        std::ostringstream os;
        EXPECT_THROW(PATSection::create(bytes).dump(os), TruncatedPacketException);
        EXPECT_EQ("", os.str());
    }
}
