// SPDX-License-Identifier: BSD-2-Clause
// Section printing, the sniffer's whole output path: the program's
// printing of each section into a stream that discards, beside the limit
// formatter and a naive per-byte stream formatter, all checked against the
// limit's text first. With --pcap the sections are written as a capture
// of transport stream packets instead, for tshark.

#include <cstdio>
#include <iomanip>
#include <streambuf>

#include "bench/sections.hh"

namespace {

/// A stream buffer that keeps no data: the stream's formatting and copying
/// are measured, the output device is not.
class DiscardBuf : public std::streambuf
{
public:
    DiscardBuf() { setp(buf_, buf_ + sizeof(buf_)); }

protected:
    int_type overflow(int_type c) override
    {
        setp(buf_, buf_ + sizeof(buf_));
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            sputc(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }

    std::streamsize xsputn(char const * s, std::streamsize n) override
    {
        if (n > epptr() - pptr())
            setp(buf_, buf_ + sizeof(buf_));
        if (n <= epptr() - pptr()) {
            std::memcpy(pptr(), s, std::size_t(n));
            pbump(int(n));
        }
        return n;
    }

private:
    char buf_[65536];
};

/// What a straightforward stream formatter does: one insertion per field and
/// per byte, std::hex and std::setw(2) for each.
void naive(std::string const & bytes, std::ostream & os)
{
    auto b = [&](std::size_t i) { return unsigned(static_cast<unsigned char>(bytes[i])); };
    std::size_t size = bytes.size();
    unsigned long crc = (unsigned long)b(size - 4) << 24 | b(size - 3) << 16 | b(size - 2) << 8 |
                        b(size - 1);
    os << "Datagram Section (MPE):\n" << std::hex;
    os << "  table_id: 0x" << b(0) << "\n";
    os << "  section_syntax_indicator: " << (b(1) >> 7) << "\n";
    os << "  private_indicator: " << (b(1) >> 6 & 1) << "\n";
    os << "  reserved_1: " << (b(1) >> 4 & 3) << "\n" << std::dec;
    os << "  section_length: " << ((b(1) & 15) << 8 | b(2)) << "\n" << std::hex;
    os << "  MAC_address_6: " << b(3) << "\n";
    os << "  MAC_address_5: " << b(4) << "\n";
    os << "  reserved_2: " << (b(5) >> 6) << "\n";
    os << "  payload_scrambling_control: " << (b(5) >> 4 & 3) << "\n";
    os << "  address_scrambling_control: " << (b(5) >> 2 & 3) << "\n";
    os << "  LLC_SNAP_flag: " << (b(5) >> 1 & 1) << "\n";
    os << "  current_next_indicator: " << (b(5) & 1) << "\n";
    os << "  section_number: " << b(6) << "\n";
    os << "  last_section_number: " << b(7) << "\n";
    os << "  MAC_address_4: " << b(8) << "\n";
    os << "  MAC_address_3: " << b(9) << "\n";
    os << "  MAC_address_2: " << b(10) << "\n";
    os << "  MAC_address_1: " << b(11) << "\n" << std::dec;
    os << "  CRC: " << crc << "\n";

    std::size_t from = size > 16 ? 12 : 0;
    std::size_t to = size > 16 ? size - 4 : size;
    unsigned offset = 0;
    std::string ascii;
    for (std::size_t i = from; i < to; ++i, ++offset) {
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
        os << " " << std::hex << std::setw(2) << std::setfill('0') << b(i);
        ascii += b(i) >= 32 && b(i) <= 125 ? char(b(i)) : '.';
    }
    if (!ascii.empty()) {
        for (; offset % 16 != 0; ++offset)
            os << (offset % 16 == 8 ? "    " : "   ");
        os << "  " << ascii << "\n";
    }
    os << std::dec;
}

void writePcap(std::vector<std::string> const & sections, std::size_t count,
               std::string const & file)
{
    std::FILE * f = std::fopen(file.c_str(), "wb");
    if (!f)
        bench::failErrno(file);
    auto put32 = [&](std::uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto put16 = [&](std::uint16_t v) { std::fwrite(&v, 2, 1, f); };
    // Classic pcap, native byte order, link type 243: MPEG-2 transport stream.
    put32(0xa1b2c3d4);
    put16(2);
    put16(4);
    put32(0);
    put32(0);
    put32(65535);
    put32(243);
    unsigned const pid = 500;
    unsigned cc = 0;
    std::vector<unsigned char> frame;
    for (std::size_t k = 0; k < count; ++k) {
        std::string const & s = sections[k % sections.size()];
        // One section per frame: a pointer field of 0 in the first packet,
        // stuffing bytes after the section's end in the last.
        frame.clear();
        std::size_t pos = 0;
        bool first = true;
        while (pos < s.size()) {
            frame.push_back(0x47);
            frame.push_back((first ? 0x40 : 0) | (pid >> 8));
            frame.push_back(pid & 0xFF);
            frame.push_back(0x10 | (cc++ & 15));
            std::size_t room = 184;
            if (first) {
                frame.push_back(0);
                --room;
                first = false;
            }
            std::size_t n = std::min(room, s.size() - pos);
            frame.insert(frame.end(), s.begin() + pos, s.begin() + pos + n);
            frame.insert(frame.end(), room - n, 0xFF);
            pos += n;
        }
        put32(std::uint32_t(k / 1000));
        put32(std::uint32_t(k % 1000 * 1000));
        put32(std::uint32_t(frame.size()));
        put32(std::uint32_t(frame.size()));
        std::fwrite(frame.data(), 1, frame.size(), f);
    }
    if (std::fclose(f) != 0)
        bench::failErrno(file);
}

} // namespace

int main(int argc, char ** argv)
{
    bench::Options opt(argc, argv, {"size", "sections", "runs", "impl", "pcap"});
    std::size_t size = opt.num("size", 1500);
    std::size_t count = opt.num("sections", 20000);
    unsigned runs = unsigned(opt.num("runs", 5));
    std::string impl = opt.choice("impl", {"all", "velk", "limit", "naive"});
    std::string pcap = opt.str("pcap", "");
    if (count == 0 || runs == 0)
        bench::fail("need sections >= 1 and runs >= 1");
    bench::watchdog(1800);

    std::vector<std::string> sections = bench::sections::make(size);
    if (!pcap.empty()) {
        writePcap(sections, count, pcap);
        return 0;
    }

    bench::sections::checkVelk(sections);
    for (std::string const & s : sections) {
        std::ostringstream os;
        naive(s, os);
        bench::sections::check(s, os.str(), "naive");
    }

    DiscardBuf discard;
    std::ostream out(&discard);
    std::vector<char> buf(bench::sections::limitSize(size));

    auto timeOne = [&](std::string const & which) {
        std::uint64_t t0 = bench::wallNs();
        bench::callgrindToggle();
        if (which == "velk") {
            for (std::size_t k = 0; k < count; ++k)
                bench::sections::velk(sections[k % sections.size()], out);
        } else if (which == "limit") {
            for (std::size_t k = 0; k < count; ++k) {
                char * e = bench::sections::limit(buf.data(), sections[k % sections.size()]);
                out.write(buf.data(), e - buf.data());
            }
        } else {
            for (std::size_t k = 0; k < count; ++k)
                naive(sections[k % sections.size()], out);
        }
        bench::callgrindToggle();
        std::uint64_t t1 = bench::wallNs();
        if (!out)
            bench::fail(which + ": stream failed");
        return double(t1 - t0) / double(count);
    };

    std::vector<std::string> impls;
    for (char const * i : {"velk", "limit", "naive"})
        if (impl == "all" || impl == i)
            impls.push_back(i);
    std::vector<std::vector<double>> results(impls.size());
    for (unsigned r = 0; r < runs; ++r)
        for (std::size_t i = 0; i < impls.size(); ++i)
            results[i].push_back(timeOne(impls[i]));
    for (std::size_t i = 0; i < impls.size(); ++i)
        bench::printResult(stdout,
                           "bench=sections impl=" + impls[i] + " size=" + std::to_string(size) +
                               " sections=" + std::to_string(count),
                           "ns_per_section", results[i]);
    return 0;
}
