// SPDX-License-Identifier: BSD-2-Clause
#include "Examples/DVBdec/HexDump.hh"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <forward_list>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

using dvbdec::hexdump;

namespace {

std::string dumped(std::vector<unsigned char> const & bytes)
{
    std::ostringstream os;
    hexdump(bytes.begin(), bytes.end(), os);
    return os.str();
}

std::vector<unsigned char> iota(unsigned n, unsigned first = 0)
{
    std::vector<unsigned char> v(n);
    for (unsigned k = 0; k < n; ++k)
        v[k] = static_cast<unsigned char>(first + k);
    return v;
}

// The row algorithm written the plain way, one stream operation per step, as
// an oracle for the buffered formatter.
std::string reference(std::vector<unsigned char> const & bytes)
{
    std::ostringstream os;
    unsigned offset = 0;
    std::string ascii;
    for (unsigned char b : bytes) {
        if (offset % 16 == 0) {
            if (!ascii.empty()) {
                os << "  " << ascii << "\n";
                ascii.clear();
            }
            os << "  " << std::hex << std::setw(4) << std::setfill('0') << offset << " ";
        } else if (offset % 16 == 8) {
            os << " ";
            ascii += ' ';
        }
        os << " " << std::hex << std::setw(2) << std::setfill('0') << unsigned(b);
        // Printable ASCII but the tilde: stated apart from the formatter's range.
        ascii += (std::isprint(b) && b != '~') ? char(b) : '.';
        ++offset;
    }
    if (!ascii.empty()) {
        for (; offset % 16 != 0; ++offset) {
            if (offset % 16 == 8)
                os << " ";
            os << "   ";
        }
        os << "  " << ascii << "\n";
    }
    return os.str();
}

} // namespace

TEST(HexDump, WorkedExamples)
{
    EXPECT_EQ(dumped({'a', 'b', 'c'}), "  0000  61 62 63" + std::string(42, ' ') + "abc\n");

    std::string const twenty = dumped(iota(20));
    std::string const first =
        "  0000  00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f  ........ ........";
    EXPECT_EQ(first.size(), 75u);
    EXPECT_EQ(twenty, first + "\n" + "  0010  10 11 12 13" + std::string(39, ' ') + "....\n");

    EXPECT_EQ(dumped({0x7D, 0x7E, 0x1F, 0x20}),
              "  0000  7d 7e 1f 20" + std::string(39, ' ') + "}.. \n");
}

TEST(HexDump, RowBoundaries)
{
    std::string const sixteen = dumped(iota(16, 0x41));
    EXPECT_EQ(sixteen,
              "  0000  41 42 43 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50  ABCDEFGH IJKLMNOP\n");

    std::string const seventeen = dumped(iota(17, 0x41));
    EXPECT_EQ(seventeen, sixteen + "  0010  51" + std::string(48, ' ') + "Q\n");

    // Eight bytes fill the first half exactly: no column space yet; nine add it.
    EXPECT_EQ(dumped(iota(8, 0x30)), "  0000  30 31 32 33 34 35 36 37" + std::string(27, ' ')
                                         + "01234567\n");
    EXPECT_EQ(dumped(iota(9, 0x30)), "  0000  30 31 32 33 34 35 36 37  38" + std::string(23, ' ')
                                         + "01234567 8\n");
}

TEST(HexDump, CharacterColumnRange)
{
    // 31 and 126 and above are dots; 32 (the space) to 125 are themselves.
    std::string const dots = "........ ........";
    std::string const rows[16] = {
        dots, dots,
        " !\"#$%&' ()*+,-./", "01234567 89:;<=>?", "@ABCDEFG HIJKLMNO", "PQRSTUVW XYZ[\\]^_",
        "`abcdefg hijklmno", "pqrstuvw xyz{|}..",
        dots, dots, dots, dots, dots, dots, dots, dots,
    };
    std::string const all = dumped(iota(256));
    for (unsigned r = 0; r < 16; ++r)
        EXPECT_EQ(all.substr(r * 76 + 58, 18), rows[r] + "\n") << "row " << r;
}

TEST(HexDump, MatchesPlainAlgorithm)
{
    // Every row length, both sides of the 8-byte gap, and more rows than one
    // buffer holds.
    for (unsigned n : {1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 1000u, 4096u, 5121u}) {
        std::vector<unsigned char> bytes = iota(n, 0xF3);
        EXPECT_EQ(dumped(bytes), reference(bytes)) << n << " bytes";
    }
}

TEST(HexDump, WideOffsets)
{
    // From 0x10000 on the offset takes as many digits as it needs.
    std::vector<unsigned char> bytes = iota(0x10000 + 20);
    std::string const out = dumped(bytes);
    EXPECT_EQ(out, reference(bytes));
    EXPECT_NE(out.find("\n  fff0  "), std::string::npos);
    EXPECT_NE(out.find("\n  10000  00 01 02"), std::string::npos);
    EXPECT_NE(out.find("\n  10010  10 11 12 13"), std::string::npos);
}

TEST(HexDump, EmptyRangeWritesNothingAndLeavesDecimal)
{
    std::ostringstream os;
    os << std::hex;
    std::vector<unsigned char> none;
    hexdump(none.begin(), none.end(), os);
    EXPECT_EQ(os.str(), "");
    os << 10;
    EXPECT_EQ(os.str(), "10");
}

TEST(HexDump, LeavesStreamDecimalAndAppends)
{
    std::ostringstream os;
    os << std::hex << 255 << "|";
    std::vector<unsigned char> bytes{0xFF};
    hexdump(bytes.begin(), bytes.end(), os);
    os << 255;
    EXPECT_EQ(os.str(), "ff|  0000  ff" + std::string(48, ' ') + ".\n255");
}

TEST(HexDump, ForwardIterators)
{
    std::vector<unsigned char> bytes = iota(40, 0x20);
    std::forward_list<unsigned char> list(bytes.begin(), bytes.end());
    std::ostringstream os;
    hexdump(list.begin(), list.end(), os);
    EXPECT_EQ(os.str(), reference(bytes));

    unsigned char const raw[3] = {'x', 'y', 'z'};
    std::ostringstream po;
    hexdump(raw + 0, raw + 3, po);
    EXPECT_EQ(po.str(), "  0000  78 79 7a" + std::string(42, ' ') + "xyz\n");
}

TEST(HexDump, StraightIntoTheProgramsOutput)
{
    // Over the programs' Output the rows go into its buffer: in order after
    // what the stream had before, across its flushes, and through the stream
    // where its buffer is smaller than a row.
    std::vector<unsigned char> bytes = iota(0x10000 + 40, 0x41);
    for (std::size_t size : {std::size_t(16), std::size_t(100), std::size_t(4096),
                             dvbdec::Output::defaultSize}) {
        FILE * f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        {
            dvbdec::Output out(fileno(f), -1, size);
            std::ostream os(&out);
            os << "head\n";
            hexdump(bytes.begin(), bytes.end(), os);
            os << "tail\n";
            out.flush();
            ASSERT_EQ(out.error(), 0);
        }
        std::string text;
        std::rewind(f);
        for (int c; (c = std::fgetc(f)) != EOF;)
            text += char(c);
        std::fclose(f);
        EXPECT_EQ(text, "head\n" + reference(bytes) + "tail\n") << "buffer of " << size;
    }
}
