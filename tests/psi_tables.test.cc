// SPDX-License-Identifier: BSD-2-Clause
// The PSI table types against an independent decoder: sections the library
// builds and hand-written ones go into a capture of MPEG-2 transport stream
// frames (link type 243), tshark decodes them, and every field it shows must
// be what the parsers read.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "Packets/MPEG_DVBBundle/ProgramAssociationSection.hh"
#include "Packets/MPEG_DVBBundle/ProgramMapSection.hh"
#include "Packets/MPEG_DVBBundle/ProgramTables.test.hh"
#include "tools/dvbemu/tests/TestProcess.hh"

using namespace velk;
using velk::dvbemu::test::Result;
using velk::dvbemu::test::TempDir;
using velk::test::Octets;

namespace {

// The values one field has in one section, in the order they occur. A field that is absent is an
// empty list, and one in a loop, such as a stream's PID, has an entry per turn.
typedef std::vector<unsigned long> Numbers;

/// One frame per section, its TS packets on `pid`: a pointer field of 0 in
/// the first, stuffing after the section in the last.
void writeCapture(std::string const & file, std::vector<std::pair<unsigned, Octets>> const & sections)
{
    std::FILE * f = std::fopen(file.c_str(), "wb");
    // A fatal assertion returns from the function it stands in, which is why this one returns
    // void.
    ASSERT_TRUE(f);
    // Writes the first bytes of v as they lie in memory. On a little-endian host these are its low
    // bytes, so a 2-byte field gets the right value.
    auto put = [&](std::uint32_t v, int bytes) { std::fwrite(&v, std::size_t(bytes), 1, f); };
    // The pcap file header: magic number, version 2.4, time zone and accuracy of 0, the longest
    // record length, and the link type. A reader finds these by position, so their order and
    // widths are fixed.
    put(0xa1b2c3d4, 4);
    put(2, 2);
    put(4, 2);
    put(0, 4);
    put(0, 4);
    put(65535, 4);
    put(243, 4);
    unsigned n = 0;
    for (auto const & [pid, s] : sections) {
        Octets frame;
        // Each turn makes one packet of 188 bytes. The continuity counter starts at 0 again for
        // each section.
        for (std::size_t pos = 0, cc = 0; pos < s.size(); ++cc) {
            bool const first = pos == 0;
            // The start flag is set only in the packet where the section begins, and it shares its
            // byte with the high bits of the PID. For PID 0x200 the first packet has 0x42, 0x00
            // here and the later ones 0x02, 0x00. The last header byte says payload only, with the
            // counter in its low 4 bits.
            frame.insert(frame.end(), {0x47, std::uint8_t((first ? 0x40 : 0) | pid >> 8),
                                       std::uint8_t(pid), std::uint8_t(0x10 | (cc & 15))});
            if (first)
                frame.push_back(0);
            // 188 bytes less the 4 of the header leave 184, and the first packet gives one more to
            // the pointer field. A section of 200 bytes takes 183 and then 17, and the second
            // packet is filled up with 167 bytes of 0xFF.
            std::size_t const room = first ? 183 : 184;
            std::size_t const take = std::min(room, s.size() - pos);
            frame.insert(frame.end(), s.begin() + pos, s.begin() + pos + take);
            frame.insert(frame.end(), room - take, 0xFF);
            pos += take;
        }
        // The record header: seconds, microseconds, then the captured and the original length,
        // equal because nothing is cut. The frame number serves as the time.
        put(n++, 4);
        put(0, 4);
        put(std::uint32_t(frame.size()), 4);
        put(std::uint32_t(frame.size()), 4);
        std::fwrite(frame.data(), 1, frame.size(), f);
    }
    // Buffered data may reach the disk only now, so a failed write can show up first in this
    // result.
    ASSERT_EQ(0, std::fclose(f));
}

// The position in this list is the column in tshark's output and also the index that
// decodeWithVelk() and descriptorsOf() use as a plain number, 0 to 18. Inserting or moving a name
// means renumbering those.
std::vector<char const *> const fields = {
    "mpeg_sect.tid", "mpeg_sect.len", "mpeg_sect.crc", "mpeg_sect.crc.status",
    "mpeg_pat.tsid", "mpeg_pat.version", "mpeg_pat.prog_num", "mpeg_pat.prog_map_pid",
    "mpeg_pmt.pg_num", "mpeg_pmt.version", "mpeg_pmt.pcr_pid", "mpeg_pmt.prog_info_len",
    "mpeg_pmt.stream.type", "mpeg_pmt.stream.elementary_pid", "mpeg_pmt.stream.es_info_len",
    "mpeg_descr.tag", "mpeg_descr.len", "mpeg_descr.data_bcast_id.id",
    "mpeg_descr.stream_id.component_tag"};

/// Per frame, per field, the values tshark shows, in the order it shows them.
std::vector<std::vector<Numbers>> decodeWithTshark(std::string const & capture)
{
    // All occurrences of a field are asked for, joined by commas, so that loops can be compared
    // entry by entry. CRC checking is switched on, since the status field is one of those
    // compared.
    std::vector<std::string> argv = {"tshark", "-o", "mpeg_sect.verify_crc:TRUE", "-r", capture,
                                     "-T", "fields", "-E", "occurrence=a", "-E", "aggregator=,"};
    for (char const * f : fields) {
        argv.push_back("-e");
        argv.push_back(f);
    }
    Result const r = velk::dvbemu::test::run(argv);
    EXPECT_EQ(0, r.status) << r.err;
    std::vector<std::vector<Numbers>> frames;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<Numbers> frame;
        std::istringstream columns(line);
        for (std::string column; std::getline(columns, column, '\t');) {
            Numbers values;
            std::istringstream items(column);
            // An empty column yields no items and so an empty list. Base 0 lets strtoul() take
            // both the decimal and the 0x form that tshark uses for different fields.
            for (std::string item; std::getline(items, item, ',');)
                values.push_back(std::strtoul(item.c_str(), nullptr, 0));
            frame.push_back(values);
        }
        // getline() gives no last column when the line ends in a tab, so a frame whose last field
        // is absent comes out short. Padding it keeps every index valid.
        frame.resize(fields.size());
        frames.push_back(frame);
    }
    return frames;
}

template <class Loop>
void descriptorsOf(Loop const & loop, std::vector<Numbers> & v)
{
    // Appends to the lists, so the order of the calls matters: the program's descriptors first,
    // then those of each stream, as they lie in the section. Each descriptor adds its tag and
    // length, but an id or component tag only if it decodes as that type.
    for (Parse_Descriptor d : loop) {
        v[15].push_back(d.descriptor_tag());
        v[16].push_back(d.descriptor_length());
        if (decodes<Parse_DataBroadcastIdDescriptor>(d))
            v[17].push_back(decoded<Parse_DataBroadcastIdDescriptor>(d).data_broadcast_id());
        if (decodes<Parse_StreamIdentifierDescriptor>(d))
            v[18].push_back(decoded<Parse_StreamIdentifierDescriptor>(d).component_tag());
    }
}

/// What the parsers read, field by field as in `fields`.
std::vector<Numbers> decodeWithVelk(Octets const & s)
{
    std::vector<Numbers> v(fields.size());
    DataPacket raw = DataPacket::create(s);
    // The part common to both tables is read first, as its table id decides which parser takes the
    // rest.
    Parse_DSMCCSection const head(raw.data().begin(), &raw.data());
    v[0] = {head.table_id()};
    v[1] = {head.sec_length()};
    // Turned into 1 or 0 to compare with tshark's status field, where 1 stands for a good
    // checksum.
    v[3] = {sectionCrcValid(raw) ? 1ul : 0ul};
    // Whatever is not a PAT is taken for a PMT, so the test must feed this only those two. The
    // lists of the other table stay empty.
    if (head.table_id() == Parse_PAT::table_id_value) {
        PATSection pat = PATSection::create(s);
        v[2] = {pat->crc()};
        v[4] = {pat->transport_stream_id()};
        v[5] = {pat->version_num()};
        for (Parse_PATProgram p : pat->programs()) {
            v[6].push_back(p.program_number());
            v[7].push_back(p.pid());
        }
    } else {
        PMTSection pmt = PMTSection::create(s);
        v[2] = {pmt->crc()};
        v[8] = {pmt->program_number()};
        v[9] = {pmt->version_num()};
        v[10] = {pmt->pcr_pid()};
        v[11] = {pmt->program_info_length()};
        descriptorsOf(pmt->program_info(), v);
        for (Parse_PMTStream st : pmt->streams()) {
            v[12].push_back(st.stream_type());
            v[13].push_back(st.elementary_pid());
            v[14].push_back(st.es_info_length());
            descriptorsOf(st.descriptors(), v);
        }
    }
    return v;
}

Octets bytesOf(Packet p)
{
    return Octets(p.data().begin(), p.data().end());
}

/// A PAT of `programs` programs over several transport packets.
Octets longPat(unsigned programs)
{
    PATSection pat = PATSection::create();
    pat->tabel_id_extension() = 0x1234;
    pat->version_num() = 17;
    auto loop = pat->programs();
    // A program takes 4 bytes, so 60 of them with the 12 bytes of header and CRC make 252, more
    // than the 183 that fit the first packet. The highest PID is 0x20 + 59 * 97 = 5755, within 13
    // bits.
    for (unsigned n = 0; n < programs; ++n) {
        Parse_PATProgram p = loop.push_back();
        p.program_number() = std::uint16_t(n * 3);
        p.pid() = 0x20 + n * 97;
    }
    // Comes after the last change, since the length and CRC of the finished bytes are among the
    // fields compared.
    pat.finalize();
    return bytesOf(pat);
}

/// A PMT of streams with the descriptors a data broadcast has, and others.
Octets mpePmt()
{
    PMTSection pmt = PMTSection::create();
    pmt->tabel_id_extension() = 0x0203;
    pmt->version_num() = 30;
    // All 13 bits set, the value that means the program has no PCR.
    pmt->pcr_pid() = 0x1FFF;
    auto info = pmt->program_info();
    info.push_back().descriptor_tag() = 0x80;
    auto streams = pmt->streams();
    // Stream types alternate, 0x06 for even n and 0x0D for odd. The descriptors are added through
    // change() on the stream found again by its index, not through the `s` that push_back()
    // returned.
    for (unsigned n = 0; n < 12; ++n) {
        Parse_PMTStream s = streams.push_back();
        s.stream_type() = std::uint8_t(n % 2 ? 0x0D : 0x06);
        s.elementary_pid() = 0x1000 + n * 11;
        streams.change(std::next(streams.begin(), n), [n](Parse_PMTStream s) {
            auto d = s.descriptors();
            d.push_back().descriptor_tag() = Parse_StreamIdentifierDescriptor::tag;
            d.change(d.begin(), [n](Parse_Descriptor x) { x.body().push_back() = std::uint8_t(n); });
            d.push_back().descriptor_tag() = Parse_DataBroadcastIdDescriptor::tag;
            // The broadcast id is 0x000A for n = 0, 3, 6 and 9 and 0x0005 for the rest. After it
            // come n more bytes, so the bodies run from 2 to 13 bytes and no two streams have the
            // same lengths.
            d.change(std::next(d.begin()), [n](Parse_Descriptor x) {
                auto body = x.body();
                body.push_back() = 0x00;
                body.push_back() = std::uint8_t(n % 3 ? 0x05 : 0x0A);
                for (unsigned k = 0; k < n; ++k)
                    body.push_back() = std::uint8_t(k);
            });
        });
    }
    pmt.finalize();
    return bytesOf(pmt);
}

bool haveTshark()
{
    // `command` is built into the shell, so it has to be run through one. Its status is 0 only if
    // the name is found.
    return velk::dvbemu::test::run({"/bin/sh", "-c", "command -v tshark"}).status == 0;
}

} // namespace

TEST(PSITablesAgainstTshark, EveryFieldTsharkShowsIsWhatTheParsersRead)
{
    if (!haveTshark())
        GTEST_SKIP() << "tshark is needed (scripts/setup-deps installs it)";
    // The number before each section is the PID its packets are written on. The two built here add
    // what short tables cannot: a section over several packets and nested descriptor loops.
    std::vector<std::pair<unsigned, Octets>> const sections = {
        {0, test::patBytes()}, {0x100, test::pmtBytes()}, {0, longPat(60)}, {0x200, mpePmt()}};
    TempDir dir;
    std::string const capture = dir / "psi.pcap";
    writeCapture(capture, sections);
    std::vector<std::vector<Numbers>> const shown = decodeWithTshark(capture);
    // The loop indexes both lists by section, so a different number of frames has to end the test.
    ASSERT_EQ(sections.size(), shown.size());
    for (std::size_t k = 0; k < sections.size(); ++k) {
        std::vector<Numbers> const read = decodeWithVelk(sections[k].second);
        // Lists are compared whole, empty ones too: a PMT field that tshark shows for a PAT is a
        // failure, as is a missing or reordered loop entry.
        for (std::size_t f = 0; f < fields.size(); ++f)
            EXPECT_EQ(shown[k][f], read[f]) << "section " << k << ", " << fields[f];
    }
}
