// SPDX-License-Identifier: BSD-2-Clause
#include "Packets/MPEG_DVBBundle/ProgramMapSection.hh"

#include <algorithm>
#include <sstream>
#include <gtest/gtest.h>
#include "Packets/MPEG_DVBBundle/ProgramTables.test.hh"

using namespace velk;
using velk::test::Octets;

namespace {

// The dump of test::pmtBytes() without its CRC line. It holds a descriptor shown as plain bytes,
// two shown by their decoded fields, and a stream with no descriptors.
char const pmtDump[] =
    "Program Map Section:\n"
    "  table_id: 0x2\n"
    "  section_syntax_indicator: 1\n"
    "  private_indicator: 0\n"
    "  reserved_1: 3\n"
    "  section_length: 35\n"
    "  program_number: 0x1\n"
    "  reserved_2: 3\n"
    "  version_number: 0\n"
    "  current_next_indicator: 1\n"
    "  section_number: 0\n"
    "  last_section_number: 0\n"
    "  reserved_3: 7\n"
    "  PCR_PID: 0x11ff\n"
    "  reserved_4: f\n"
    "  program_info_length: 5\n"
    "  descriptor_tag: 0xe\n"
    "    descriptor_length: 3\n"
    "    descriptor_data: c0 00 10\n"
    "  stream_type: 0xd\n"
    "    reserved: 7\n"
    "    elementary_PID: 0x1f4\n"
    "    reserved: f\n"
    "    ES_info_length: 7\n"
    "    descriptor_tag: 0x52\n"
    "      descriptor_length: 1\n"
    "      component_tag: 0x7\n"
    "    descriptor_tag: 0x66\n"
    "      descriptor_length: 2\n"
    "      data_broadcast_id: 0x5\n"
    "      id_selector_bytes:\n"
    "  stream_type: 0x1b\n"
    "    reserved: 7\n"
    "    elementary_PID: 0x1101\n"
    "    reserved: f\n"
    "    ES_info_length: 0\n";

// The last four bytes as a big-endian number; `s` must hold at least four and end with its
// section.
std::uint32_t crcOf(Octets const & s)
{
    std::size_t const n = s.size();
    return std::uint32_t(s[n - 4]) << 24 | s[n - 3] << 16 | s[n - 2] << 8 | s[n - 1];
}

} // namespace

TEST(PMTSection, ReadsAndDumpsTheStreamsAndTheirDescriptors)
{
    Octets const bytes = test::pmtBytes();
    PMTSection pmt = PMTSection::create(bytes);
    EXPECT_EQ(1u, pmt->program_number());
    EXPECT_EQ(0x11FFu, pmt->pcr_pid());
    EXPECT_EQ(1u, pmt->program_info().size());
    ASSERT_EQ(2u, pmt->streams().size());
    Parse_PMTStream const mpe = pmt->streams()[0];
    EXPECT_EQ(0x0Du, mpe.stream_type());
    EXPECT_EQ(500u, mpe.elementary_pid());
    ASSERT_EQ(2u, mpe.descriptors().size());
    // This descriptor has tag 0x66 and two body bytes, so it decodes as one type and is refused as
    // the other.
    Parse_Descriptor const id = mpe.descriptors()[1];
    ASSERT_TRUE(decodes<Parse_DataBroadcastIdDescriptor>(id));
    EXPECT_FALSE(decodes<Parse_StreamIdentifierDescriptor>(id));
    EXPECT_EQ(Parse_DataBroadcastIdDescriptor::mpe,
              decoded<Parse_DataBroadcastIdDescriptor>(id).data_broadcast_id());
    EXPECT_EQ(7u, decoded<Parse_StreamIdentifierDescriptor>(mpe.descriptors()[0]).component_tag());
    EXPECT_EQ(0x1101u, pmt->streams()[1].elementary_pid());
    // Too short for its fields, a known tag stays a generic descriptor.
    DataPacket shortId = DataPacket::create(Octets{0x66, 0x01, 0x00, 0x52, 0x00});
    // One body byte follows the tag and length here, and data_broadcast_id takes two.
    Parse_Descriptor const s0(shortId.data().begin(), &shortId.data());
    // The second descriptor starts at offset 3 with an empty body, so there is no component_tag to
    // read.
    Parse_Descriptor const s1(shortId.data().begin() + 3, &shortId.data());
    EXPECT_FALSE(decodes<Parse_DataBroadcastIdDescriptor>(s0));
    EXPECT_FALSE(decodes<Parse_StreamIdentifierDescriptor>(s1));
    EXPECT_TRUE(pmt->streams()[1].descriptors().empty());
    EXPECT_EQ(crcOf(bytes), pmt->crc());

    std::ostringstream os;
    // The stream starts out in hexadecimal, so the 10 inserted after the dump would come out as
    // "a" if the dump did not leave it in decimal.
    os << std::hex;
    pmt.dump(os);
    os << 10;
    EXPECT_EQ(std::string(pmtDump) + "  CRC: " + std::to_string(crcOf(bytes)) + "\n10", os.str());
}

// Every loop's length follows the changes inside it, down to the
// descriptors of a stream.
TEST(PMTSection, BuiltFromNothingIsTheTableAsWritten)
{
    PMTSection pmt = PMTSection::create();
    pmt->tabel_id_extension() = 1;
    pmt->pcr_pid() = 0x11FF;
    // This list is held across the changes below, and the bytes added inside its descriptor must
    // show up in program_info_length too.
    auto info = pmt->program_info();
    info.push_back().descriptor_tag() = 0x0E;
    // A parser is stale after a change of the bytes; the list that made
    // the change is not.
    info.change(info.begin(), [](Parse_Descriptor d) {
        // The body is itself a list of bytes, so each push_back() also raises the descriptor's
        // length, here to 3.
        auto body = d.body();
        for (std::uint8_t b : {0xC0, 0x00, 0x10})
            body.push_back() = b;
    });
    // Taken only after the program's descriptors are complete, since they lie in front of the
    // streams and move them.
    auto streams = pmt->streams();
    for (unsigned pid : {500u, 0x1101u}) {
        // Both streams are appended before either gets descriptors; `s` is not used after the next
        // push_back().
        Parse_PMTStream s = streams.push_back();
        s.stream_type() = pid == 500 ? 0x0D : 0x1B;
        s.elementary_pid() = pid;
    }
    // Adding 7 bytes of descriptors to the first stream moves the second one back and has to raise
    // ES_info_length and section_length together.
    streams.change(streams.begin(), [](Parse_PMTStream s) {
        auto d = s.descriptors();
        d.push_back().descriptor_tag() = Parse_StreamIdentifierDescriptor::tag;
        // change() hands over a parser for the entry at the iterator, so the one returned by
        // push_back() need not be kept while the body grows.
        d.change(d.begin(), [](Parse_Descriptor id) { id.body().push_back() = 7; });
        d.push_back().descriptor_tag() = Parse_DataBroadcastIdDescriptor::tag;
        // The second descriptor is the one just appended.
        d.change(std::next(d.begin()), [](Parse_Descriptor id) {
            auto body = id.body();
            // The id 0x0005 goes in high byte first.
            body.push_back() = 0x00;
            body.push_back() = 0x05;
        });
    });
    // An empty PMT has 16 bytes. With 5 for the program's descriptor, 5 + 7 for the first stream
    // and 5 for the second that makes 38, less the first three.
    EXPECT_EQ(35u, pmt->sec_length());
    pmt.finalize();
    // Only now does the CRC match too, as finalize() has just written it.
    EXPECT_EQ(test::pmtBytes(), Octets(pmt.data().begin(), pmt.data().end()));
}

// One byte of a good table is changed per case, each breaking a different level of the nested
// loops.
TEST(PMTSection, ALoopThatDoesNotFitDumpsNothing)
{
    struct Case
    {
        char const * what;
        std::size_t at;
        std::uint8_t value;
    };
    // By the numbers: 0x30 asks for 48 bytes where 22 lie before the CRC; 0x0F asks for 15 where
    // 12 are left; a body of 6 makes a descriptor of 8 bytes in a loop of 7; and 0x21 ends the
    // section at 36 bytes, leaving 3 of the second stream's 5.
    Case const cases[] = {
        {"program_info_length past the section", 11, 0x30},
        {"ES_info_length past the section", 21, 0x0F},
        {"a descriptor longer than its loop", 23, 0x06},
        {"a stream entry cut by section_length", 2, 0x21},
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.what);
        Octets bytes = test::pmtBytes();
        bytes[c.at] = c.value;
        // A new stream per case, so that text from an earlier one cannot hide or cause a failure.
        std::ostringstream os;
        EXPECT_THROW(PMTSection::create(bytes).dump(os), TruncatedPacketException);
        EXPECT_EQ("", os.str());
    }
}

// A table's dump is not bounded by what one section header's is, nor by
// what one stream's is.
TEST(PMTSection, ALongTableDumpsWhole)
{
    PMTSection pmt = PMTSection::create();
    auto streams = pmt->streams();
    for (unsigned n = 0; n < 6; ++n) {
        // PIDs run from 0x100 to 0x105, which lets the search below pick out the last stream.
        streams.push_back().elementary_pid() = 0x100 + n;
        // The entry just appended has index n.
        streams.change(std::next(streams.begin(), n), [](Parse_PMTStream s) {
            auto d = s.descriptors();
            // Ten descriptors of 2 + 20 bytes give an ES_info_length of 220. Their text, 136
            // characters each, is by itself more than the 1024 characters of HeaderDumpWriter's
            // buffer.
            for (unsigned k = 0; k < 10; ++k) {
                d.push_back().descriptor_tag() = 0x80;
                d.change(std::next(d.begin(), k), [](Parse_Descriptor descriptor) {
                    auto body = descriptor.body();
                    for (unsigned b = 0; b < 20; ++b)
                        body.push_back() = std::uint8_t(b);
                });
            }
        });
    }
    pmt.finalize();
    std::ostringstream os;
    pmt.dump(os);
    std::string const out = os.str();
    // 16 lines up to program_info_length, then 5 per stream and 3 per descriptor, and one for the
    // CRC: 227.
    EXPECT_EQ(16u + 6 * (5 + 10 * 3) + 1, std::size_t(std::count(out.begin(), out.end(), '\n')));
    // The last stream is looked up because it comes after most of the text, where a dump cut short
    // would show.
    EXPECT_NE(std::string::npos,
              out.find("    elementary_PID: 0x105\n    reserved: f\n    ES_info_length: 220\n"
                       "    descriptor_tag: 0x80\n      descriptor_length: 20\n"
                       "      descriptor_data: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 "
                       "11 12 13\n"));
    // The final descriptor's data must run straight into the CRC line, with nothing lost or
    // repeated at the end.
    std::string const end = "11 12 13\n  CRC: " + std::to_string(pmt->crc()) + "\n";
    EXPECT_EQ(end, out.substr(out.size() - end.size()));
}
