// SPDX-License-Identifier: BSD-2-Clause
#include "Examples/DVBdec/SectionPrinter.hh"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

using dvbdec::printSection;
using dvbdec::showSection;

namespace {

// The header dump's own text is pinned by the section type's tests; here
// it is taken from the type, and the test checks what follows it.
std::string header(std::string const & bytes)
{
    std::ostringstream os;
    velk::DatagramSection::create(bytes).dump(os);
    return os.str();
}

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
    std::string const hello = section(std::string("Hello, MPE!\x7E\x7D\x00\x01\x00", 16));
    EXPECT_EQ(printed(hello),
              header(hello) +
                  "  0000  48 65 6c 6c 6f 2c 20 4d  50 45 21 7e 7d 00 01 00  Hello, M PE!.}...\n");

    // 17 payload bytes: a second row with one byte.
    std::string const xs = section(std::string(17, 'x'));
    EXPECT_EQ(printed(xs),
              header(xs) +
                  "  0000  78 78 78 78 78 78 78 78  78 78 78 78 78 78 78 78  xxxxxxxx xxxxxxxx\n"
                  "  0010  78" + std::string(48, ' ') + "x\n");
}

TEST(SectionPrinter, NoPayloadDumpsTheWholeSection)
{
    // 16 bytes: an empty payload range, so the section itself is the last
    // layer and all of it is dumped, offsets 0 to f in one row.
    EXPECT_EQ(printed(section("")),
              header(section("")) +
                  "  0000  3e b0 1c 0a 0b c1 00 00  01 00 5e 7f 0a 0b 0c 0d  >....... ..^.....\n");

    // 12 bytes: no payload range; the CRC is read from the header's last bytes.
    std::string const twelve = section("").substr(0, 12);
    EXPECT_NE(header(twelve).find("  CRC: 16801407\n"), std::string::npos);
    EXPECT_EQ(printed(twelve),
              header(twelve) +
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

namespace {

// Catches what is written to standard error while it lives.
class CaptureStderr
{
public:
    CaptureStderr() : old_(std::cerr.rdbuf(text_.rdbuf())) {}
    ~CaptureStderr() { std::cerr.rdbuf(old_); }
    std::string text() const { return text_.str(); }

private:
    std::ostringstream text_;
    std::streambuf * old_;
};

} // namespace

TEST(SectionPrinter, ShowSectionSkipsEmptyReadsAndReportsShortSections)
{
    std::string const good = section("abc");
    std::ostringstream os;
    CaptureStderr err;

    showSection(std::string(), os);
    EXPECT_EQ(os.str(), "");
    EXPECT_EQ(err.text(), "");

    showSection(good, os);
    showSection(good.substr(0, 11), os);
    showSection(good, os);
    EXPECT_EQ(err.text(), "velk::TruncatedPacketException: truncated packet\n");
    EXPECT_EQ(os.str(), printed(good) + printed(good));
}
