// SPDX-License-Identifier: BSD-2-Clause
// Section bytes of any length through what sectionsniffer does with one
// read: dvbdec::showSection(), which makes a DatagramSection of the bytes,
// dumps it, takes last() and hex-dumps it. The output is compared with a
// reference written here from the bytes alone. A section too short for its
// header must raise TruncatedPacketException before anything is written,
// which showSection reports as one line on standard error; every other one
// must print and report nothing. Whatever base and flags the stream had, it
// is left in decimal, and every packet is freed.

#include <cstdint>
#include <cstdio>
#include <ios>
#include <iostream>
#include <sstream>
#include <string>
#include "Examples/DVBdec/SectionPrinter.hh"
#include "Packets/MPEG_DVBBundle/DatagramSection.hh"
#include "fuzz/FuzzInput.hh"

namespace {

using velk::fuzz::expect;
using velk::fuzz::expectEq;

constexpr std::size_t headerSize = 12;  // up to and including MAC_address_1
constexpr std::size_t crcSize = 4;

struct Line
{
    std::string & out;
    template <class T>
    Line & operator()(char const * label, T value, std::ios_base::fmtflags base)
    {
        std::ostringstream os;
        os.setf(base, std::ios_base::basefield);
        os << label << value << '\n';
        out += os.str();
        return *this;
    }
};

/// The header lines, from the section layout alone.
std::string referenceHeader(std::uint8_t const * b, std::size_t size)
{
    auto const hex = std::ios_base::hex;
    auto const dec = std::ios_base::dec;
    unsigned const crc = unsigned(b[size - 4]) << 24 | unsigned(b[size - 3]) << 16
        | unsigned(b[size - 2]) << 8 | b[size - 1];
    std::string out = "Datagram Section (MPE):\n";
    Line{out}("  table_id: 0x", unsigned(b[0]), hex)
        ("  section_syntax_indicator: ", b[1] >> 7, dec)
        ("  private_indicator: ", b[1] >> 6 & 1, dec)
        ("  reserved_1: ", b[1] >> 4 & 3, hex)
        ("  section_length: ", (b[1] & 0x0F) << 8 | b[2], dec)
        ("  MAC_address_6: ", unsigned(b[3]), hex)
        ("  MAC_address_5: ", unsigned(b[4]), hex)
        ("  reserved_2: ", b[5] >> 6, hex)
        ("  payload_scrambling_control: ", b[5] >> 4 & 3, hex)
        ("  address_scrambling_control: ", b[5] >> 2 & 3, hex)
        ("  LLC_SNAP_flag: ", b[5] >> 1 & 1, dec)
        ("  current_next_indicator: ", b[5] & 1, dec)
        ("  section_number: ", unsigned(b[6]), hex)
        ("  last_section_number: ", unsigned(b[7]), hex)
        ("  MAC_address_4: ", unsigned(b[8]), hex)
        ("  MAC_address_3: ", unsigned(b[9]), hex)
        ("  MAC_address_2: ", unsigned(b[10]), hex)
        ("  MAC_address_1: ", unsigned(b[11]), hex)
        ("  CRC: ", crc, dec);
    return out;
}

/// The hex dump, byte by byte as its description goes: rows of 16, offset,
/// bytes with an extra space after the eighth, the character column.
std::string referenceHexdump(std::uint8_t const * b, std::size_t n)
{
    std::string out, ascii;
    char buf[16];
    unsigned offset = 0;
    for (std::size_t k = 0; k < n; ++k, ++offset) {
        if (offset % 16 == 0) {
            if (!ascii.empty()) {
                out += "  " + ascii + "\n";
                ascii.clear();
            }
            std::snprintf(buf, sizeof(buf), "  %04x ", offset);
            out += buf;
        } else if (offset % 16 == 8) {
            out += ' ';
            ascii += ' ';
        }
        std::snprintf(buf, sizeof(buf), " %02x", b[k]);
        out += buf;
        ascii += b[k] >= 32 && b[k] <= 125 ? char(b[k]) : '.';
    }
    if (!ascii.empty()) {
        for (; offset % 16 != 0; ++offset)
            out += offset % 16 == 8 ? "    " : "   ";
        out += "  " + ascii + "\n";
    }
    return out;
}

unsigned long livePackets()
{
    return velk::detail::PacketImpl::allocCounter()
        + velk::DatagramSection::interpreter::allocCounter()
        + velk::DataPacket::interpreter::allocCounter();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const * data, std::size_t size)
{
    std::string const bytes(reinterpret_cast<char const *>(data), size);
    // The dump sets the base itself and ignores the stream's other flags:
    // start from a state that differs from one input to the next.
    std::ostringstream os;
    static std::ios_base::fmtflags const starts[] = {
        std::ios_base::dec, std::ios_base::hex, std::ios_base::oct,
        std::ios_base::hex | std::ios_base::showbase | std::ios_base::uppercase};
    os.flags(starts[size % 4]);

    // The program's error line goes to standard error: caught here.
    std::ostringstream err;
    std::streambuf * const cerr = std::cerr.rdbuf(err.rdbuf());
    dvbdec::showSection(bytes, os);
    std::cerr.rdbuf(cerr);

    // No bytes is no section: a read that found nothing.
    if (size == 0) {
        expect(os.str().empty() && err.str().empty(), "nothing for an empty read");
        expectEq(0, long(livePackets()), "every packet freed");
        return 0;
    }
    bool const truncated = !err.str().empty();
    expect(!truncated || err.str() == "velk::TruncatedPacketException: truncated packet\n",
           "one line for a truncated section");
    expectEq(size < headerSize, truncated, "truncated exactly when the header does not fit");
    expect((os.flags() & std::ios_base::basefield) == std::ios_base::dec
               || (truncated && os.flags() == starts[size % 4]),
           "the stream is left in decimal");
    if (truncated) {
        expect(os.str().empty(), "nothing written for a truncated section");
    } else {
        // Below 16 bytes there is no payload range, at 16 an empty one: the
        // section itself is then the last layer and is dumped whole.
        bool const payload = size > headerSize + crcSize;
        std::string const expected = referenceHeader(data, size)
            + (payload ? referenceHexdump(data + headerSize, size - headerSize - crcSize)
                       : referenceHexdump(data, size));
        expect(os.str() == expected, "output as the section's bytes say");
    }
    expectEq(0, long(livePackets()), "every packet freed");
    return 0;
}
