#include "Examples/DVBdec/SectionPrinter.hh"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using velk::dvbdec::printSection;

namespace {

std::string const header =
    "Datagram Section (MPE):\n"
    "  table_id: 0x3e\n"
    "  section_syntax_indicator: 1\n"
    "  private_indicator: 0\n"
    "  reserved_1: 3\n"
    "  section_length: 28\n"
    "  MAC_address_6: a\n"
    "  MAC_address_5: b\n"
    "  reserved_2: 3\n"
    "  payload_scrambling_control: 0\n"
    "  address_scrambling_control: 0\n"
    "  LLC_SNAP_flag: 0\n"
    "  current_next_indicator: 1\n"
    "  section_number: 0\n"
    "  last_section_number: 0\n"
    "  MAC_address_4: 1\n"
    "  MAC_address_3: 0\n"
    "  MAC_address_2: 5e\n"
    "  MAC_address_1: 7f\n";

// Header as in the datagram section's worked example, then `payload`, then
// the CRC 0A 0B 0C 0D.
std::string section(std::string const & payload)
{
    return std::string("\x3E\xB0\x1C\x0A\x0B\xC1\x00\x00\x01\x00\x5E\x7F", 12) + payload
        + "\x0A\x0B\x0C\x0D";
}

std::string printed(std::string const & bytes)
{
    std::ostringstream os;
    printSection(bytes, os);
    return os.str();
}

} // namespace

TEST(SectionPrinter, HeaderThenPayload)
{
    EXPECT_EQ(printed(section(std::string("Hello, MPE!\x7E\x7D\x00\x01\x00", 16))),
              header + "  CRC: 168496141\n"
                  "  0000  48 65 6c 6c 6f 2c 20 4d  50 45 21 7e 7d 00 01 00  Hello, M PE!.}...\n");

    // 17 payload bytes: a second row with one byte.
    std::string const out = printed(section(std::string(17, 'x')));
    EXPECT_NE(out.find("\n  0010  78" + std::string(48, ' ') + "x\n"), std::string::npos);
    EXPECT_EQ(out.substr(out.size() - 58 - 2), "  0010  78" + std::string(48, ' ') + "x\n");
}

TEST(SectionPrinter, NoPayloadDumpsTheWholeSection)
{
    // 16 bytes: an empty payload range, so the section itself is the last
    // layer and all of it is dumped, offsets 0 to f in one row.
    EXPECT_EQ(printed(section("")),
              header + "  CRC: 168496141\n"
                  "  0000  3e b0 1c 0a 0b c1 00 00  01 00 5e 7f 0a 0b 0c 0d  >....... ..^.....\n");

    // 12 bytes: no payload range; the CRC is read from the header's last bytes.
    std::string const twelve = section("").substr(0, 12);
    EXPECT_EQ(printed(twelve),
              header + "  CRC: 16801407\n"
                  "  0000  3e b0 1c 0a 0b c1 00 00  01 00 5e 7f" + std::string(14, ' ')
                  + ">....... ..^.\n");
}

TEST(SectionPrinter, TruncatedSectionWritesNothing)
{
    for (unsigned size : {0u, 1u, 7u, 11u}) {
        std::ostringstream os;
        EXPECT_THROW(printSection(section("").substr(0, size), os), velk::TruncatedPacketException)
            << size;
        EXPECT_EQ(os.str(), "") << size;
    }
}
