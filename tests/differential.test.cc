// SPDX-License-Identifier: BSD-2-Clause
// The emulator held against the kernel's own demux: the same stream, the
// same calls (kdvb-probe), compared on what a reader gets: the bytes of
// every read, its error, and the order. Where they differ on purpose the
// case says why (tools/README.md lists the same).

#include <fstream>
#include <functional>
#include <utility>
#include <gtest/gtest.h>

#include "tests/Adapters.hh"
#include "tools/dvbemu/tests/TestProcess.hh"
#include "tools/dvbemu/tests/TestStream.hh"

using namespace velk::e2e;
using namespace velk::dvbemu::test;

namespace {

// Plays hand-made transport streams to kdvb-probe and compares the transcripts it prints. Helpers
// build packets and sections, the case table pairs each stream with the probe's steps, and one
// function turns a case into a shell command for either adapter. One test runs each case on both
// adapters and wants equal transcripts, or unequal ones where a reason is given. The other needs
// the emulator alone and checks those exceptions against transcripts written out here, so a change
// to the probe's output format must be carried over to the helpers that imitate it.
std::uint16_t const pid = 100;

// Each call starts a new Packetizer. Streams that go on after earlier packets of the same PID make
// their own, with the counter to continue from.
Bytes sections(std::vector<Bytes> const & list, bool pack = false, std::uint16_t onPid = pid)
{
    return Packetizer(onPid).packets(list, pack);
}

// Takes the half-open range from `from` up to but not including `to`; both must lie within `b`, as
// nothing is checked.
Bytes slice(Bytes const & b, std::size_t from, std::size_t to)
{
    return Bytes(b.begin() + long(from), b.begin() + long(to));
}

// A TS packet with an adaptation field only.
Bytes noPayload(std::uint16_t onPid, std::uint8_t cc)
{
    // 0x20 announces an adaptation field and no payload. Its length of 183 fills the packet: 4
    // header bytes, the length byte and 183 more make 188.
    Bytes p = {0x47, std::uint8_t(onPid >> 8), std::uint8_t(onPid), std::uint8_t(0x20 | (cc & 0x0F)),
               183, 0x00};
    p.resize(188, 0xFF);
    return p;
}

// A PES packet (private stream 1) of `size` payload bytes, in TS packets.
Bytes pes(std::uint16_t onPid, std::size_t size, std::uint8_t & cc)
{
    // The length field counts what follows it, so the three header bytes 0x80, 0, 0 are added: 400
    // payload bytes give 403, stored as 0x01 0x93.
    Bytes pes = {0x00, 0x00, 0x01, 0xBD, std::uint8_t((size + 3) >> 8), std::uint8_t(size + 3),
                 0x80, 0x00, 0x00};
    for (std::size_t i = 0; i < size; ++i)
        pes.push_back(std::uint8_t(i));
    Bytes out;
    // A packet carries 184 bytes after its 4-byte header. For 400 payload bytes the PES packet has
    // 409, cut into 184, 184 and 41.
    for (std::size_t at = 0; at < pes.size(); at += 184) {
        Bytes chunk(pes.begin() + long(at), pes.begin() + long(std::min(pes.size(), at + 184)));
        // Only the first packet has the unit start bit. The counter is the caller's own variable,
        // so a following call continues the sequence without a jump.
        Bytes p = tsPacket(onPid, at == 0, cc++, chunk);
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// The index is passed into each section, so a lost or reordered one shows in the bytes read; it
// wraps after 256 sections.
std::vector<Bytes> numbered(std::size_t n, std::size_t size, std::uint8_t table = 0x42)
{
    std::vector<Bytes> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(sectionOfSize(table, size, std::uint8_t(i)));
    return out;
}

// One row of the table. The rows are filled by position, so a case with `more` but no difference
// gives "" for `deliberate`, and one with `emulator` but no `more` gives {}. A non-empty
// `deliberate` turns the comparison round and obliges the row to have `emulator`.
struct DiffCase
{
    char const * what;
    std::function<Bytes()> stream;
    // kdvb-probe's steps; "write" plays the stream.
    std::vector<std::string> steps;
    // Empty: both adapters give the same. Else why they differ on purpose.
    char const * deliberate = "";
    // What "write more" plays, and "{more}" in a step names.
    std::function<Bytes()> more = {};
    // Where they differ on purpose: what the emulator gives (describe()).
    std::function<std::string()> emulator = {};
};

// The probe's lines, for what an adapter is expected to give.
std::string readOf(int h, Bytes const & b)
{
    // Has to match the probe's output to the letter, since whole transcripts are compared as
    // strings.
    return std::to_string(h) + " read " + std::to_string(b.size()) + ": " + toHex(b) + "\n";
}

std::string stepLine(int h, std::string const & step, char const * result = "ok")
{
    return std::to_string(h) + " " + step + ": " + result + "\n";
}

// What a "sect" step prints when it succeeds; the settings after it add no lines of their own.
std::string sectionFilterOpened(int h)
{
    return stepLine(h, "open demux0") + stepLine(h, "set filter");
}

// DVR packets on PID 300, counters from `cc` on.
Bytes dvrPackets(unsigned n, std::uint8_t cc = 0)
{
    Bytes out;
    // The fill byte is the packet's index, so a missing packet can be told from the data as well
    // as from the counter.
    for (unsigned i = 0; i < n; ++i)
        out = concat({out, tsPacket(300, false, std::uint8_t(cc + i), Bytes(184, std::uint8_t(i)))});
    return out;
}

// A section whose byte 17 is 0x55, and a short one after it.
Bytes longerSection()
{
    // A section's body starts after 3 header bytes, so body[14] is byte 17.
    Bytes body(40, 0);
    body[14] = 0x55;  // byte 17
    return section(0x42, body, false);
}

Bytes shortAndLonger()
{
    // The second section ends before byte 17, so a filter with a mask on that byte looks past its
    // end.
    return sections({longerSection(), section(0x42, Bytes(8, 0), false)});
}

// The number after a step's colon is the handle it works on; the words after "sect" or "pes" set
// up that handle's filter until the next step. Handles are opened before the stream is written,
// since a filter passes on only what arrives while it runs.
std::vector<DiffCase> const cases = {
    {"table id by value and mask",
     [] { return sections({sectionOfSize(0x42, 20), sectionOfSize(0x43, 20, 1),
                           sectionOfSize(0x4A, 20, 2), sectionOfSize(0x42, 30, 3)}); },
     {"sect:0", "pid=100", "f=42", "m=ff", "sect:1", "pid=100", "f=40", "m=f0", "write",
      "read:0", "read:1"}},
    {"section bytes 3 to 17 by value and mask",
     [] {
         // Filter bytes leave out the section's two length bytes: filter byte 0 is section byte 0,
         // byte 1 is section byte 3, and byte 15 is section byte 17.
         std::vector<Bytes> list;
         for (std::uint8_t i = 0; i < 6; ++i) {
             Bytes body(20, 0);
             body[0] = i;                             // byte 3
             // Gives the high halves 0, 0, 1, 1, 2, 2. The second handle has no mask on byte 3 and
             // so gets sections 2 and 3, where the first gets only 2.
             body[14] = std::uint8_t((i / 2) << 4);  // byte 17
             list.push_back(section(0x42, body));
         }
         return sections(list);
     },
     // Even byte 3, and 1 in the high half of byte 17: section 2 only.
     {"sect:0", "pid=100", "f=42000000000000000000000000000010", "m=ff0100000000000000000000000000f0",
      "sect:1", "pid=100", "f=42000000000000000000000000000010", "m=ff0000000000000000000000000000f0",
      "write", "read:0", "read:1"}},
    {"mode: a negative match on byte 3",
     [] {
         std::vector<Bytes> list;
         // Byte 3 runs from 0 to 3 against the filter value 1. A set mode bit asks for a
         // difference: with mode 01, bit 0 must differ and the others agree, which only 0 does;
         // with mode ff any difference will do, so 0, 2 and 3 pass.
         for (std::uint8_t i = 0; i < 4; ++i)
             list.push_back(section(0x42, Bytes{i, 1, 2, 3}));
         return sections(list);
     },
     {"sect:0", "pid=100", "f=4201", "m=ffff", "mode=0001", "sect:1", "pid=100", "f=4201",
      "m=ffff", "mode=00ff", "write", "read:0", "read:1"}},
    {"filter bytes past the end of a short section",
     shortAndLonger,
     {"sect:0", "pid=100", "f=42000000000000000000000000000000", "m=ff0000000000000000000000000000ff",
      "sect:1", "pid=100", "f=42000000000000000000000000000055", "m=ff0000000000000000000000000000ff",
      "sect:2", "pid=100", "f=420000000000000000000000000000ff", "m=ff0000000000000000000000000000ff",
      "write", "read:0", "read:1", "read:2"},
     "the kernel compares them with the bytes that follow the section in its "
     "buffer (here the packet's stuffing, 0xFF); in the emulator a section that "
     "ends before a masked byte does not match",
     {},
     [] {
         // Only handle 1 asks for 0x55 in byte 17 and gets the longer section. Handle 0 wants 0
         // there and handle 2 wants 0xFF; neither finds it, and the short section matches none of
         // the three.
         return "status 0\n" + sectionFilterOpened(0) + sectionFilterOpened(1) +
                sectionFilterOpened(2) + stepLine(0, "read", "EAGAIN") + readOf(1, longerSection()) +
                stepLine(1, "read", "EAGAIN") + stepLine(2, "read", "EAGAIN");
     }},
    {"CRC checked with section_syntax_indicator 1 only",
     [] {
         // Sections 1 and 3 both have a bad CRC, but only 1 has the syntax indicator set, so 3 is
         // to be delivered. Section 4 shows that reading goes on after them.
         return sections({sectionOfSize(0x42, 40), badCrc(sectionOfSize(0x42, 40, 1)),
                          sectionOfSize(0x42, 40, 2, false), badCrc(sectionOfSize(0x42, 40, 3, false)),
                          sectionOfSize(0x42, 40, 4)});
     },
     {"sect:0", "pid=100", "crc", "write", "read:0"}},
    {"CRC check with two filters on a PID, either first",
     [] { return sections({sectionOfSize(0x42, 40), badCrc(sectionOfSize(0x42, 40, 1))}); },
     {"sect:0", "pid=100", "sect:1", "pid=100", "crc", "sect:2", "pid=101", "crc", "sect:3",
      "pid=101", "write", "write more", "read:0", "read:1", "read:2", "read:3"},
     "",
     [] { return Packetizer(101).packets({sectionOfSize(0x42, 40), badCrc(sectionOfSize(0x42, 40, 1))}); }},
    {"CRC not checked",
     [] { return sections({sectionOfSize(0x42, 40), badCrc(sectionOfSize(0x42, 40, 1))}); },
     {"sect:0", "pid=100", "write", "read:0"}},
    {"sections split over packets",
     [] { return sections({sectionOfSize(0x42, 1000), sectionOfSize(0x42, 400, 1)}); },
     {"sect:0", "pid=100", "crc", "write", "read:0"}},
    {"sections packed into one packet",
     [] { return sections(numbered(6, 25), true); },
     {"sect:0", "pid=100", "crc", "write", "read:0"}},
    {"packed, a section ending where the next packet starts",
     [] { return sections({sectionOfSize(0x42, 183 - 1), sectionOfSize(0x42, 30, 1),
                           sectionOfSize(0x42, 300, 2), sectionOfSize(0x42, 20, 3)}, true); },
     {"sect:0", "pid=100", "crc", "write", "read:0"}},
    {"pointer field: the tail of a section before the next one",
     [] {
         // The first packet holds the pointer byte and 183 bytes of `a`. The second has the
         // pointer 250 - 183 = 67, then those 67 bytes, and `b` directly behind them.
         Bytes a = sectionOfSize(0x42, 250), b = sectionOfSize(0x42, 30, 1);
         Bytes first = concat({Bytes{0}, slice(a, 0, 183)});
         Bytes second = concat({Bytes{std::uint8_t(a.size() - 183)}, slice(a, 183, a.size()), b});
         return concat({tsPacket(pid, true, 0, first), tsPacket(pid, true, 1, second)});
     },
     {"sect:0", "pid=100", "crc", "write", "read:0"}},
    {"a section starting at a packet's last byte, and a header split over packets",
     [] {
         // The sizes are chosen to fill packets exactly: 1 + 182 + 1 = 184 in the first, and 1 +
         // 39 + 142 + 2 = 184 in the second. Changing one size moves the boundaries the case is
         // about.
         Bytes a = sectionOfSize(0x42, 182), b = sectionOfSize(0x42, 40, 1),
               c = sectionOfSize(0x42, 142, 2), d = sectionOfSize(0x42, 30, 3),
               e = sectionOfSize(0x42, 20, 4);
         // a and b's first byte; b's rest after the pointer field, c, and
         // the first two bytes of d's header; d's rest; e.
         Bytes first = concat({Bytes{0}, a, slice(b, 0, 1)});
         Bytes second = concat({Bytes{39}, slice(b, 1, 40), c, slice(d, 0, 2)});
         return concat({tsPacket(pid, true, 0, first), tsPacket(pid, true, 1, second),
                        tsPacket(pid, false, 2, slice(d, 2, 30)),
                        tsPacket(pid, true, 3, concat({Bytes{0}, e}))});
     },
     {"sect:0", "pid=100", "crc", "write", "read:0"}},
    {"pointer field: stuffing before the next section",
     [] {
         Bytes b = sectionOfSize(0x42, 30);
         // The pointer value 10 skips just the ten stuffing bytes, so `b` begins right after them.
         Bytes payload = concat({Bytes{10}, Bytes(10, 0xFF), b});
         return concat({tsPacket(pid, true, 0, payload), sections({sectionOfSize(0x42, 20, 1)})});
     },
     {"sect:0", "pid=100", "crc", "write", "read:0"}},
    {"pointer field beyond the packet",
     [] {
         Bytes a = sectionOfSize(0x42, 300);
         Bytes first = concat({Bytes{0}, slice(a, 0, 183)});
         // After the pointer byte a packet has at most 183 bytes left, so 200 points outside it.
         Bytes second = concat({Bytes{200}, slice(a, 183, a.size())});
         return concat({tsPacket(pid, true, 0, first), tsPacket(pid, true, 1, second),
                        Packetizer(pid, 2).packets({sectionOfSize(0x42, 20, 1)})});
     },
     // Both ignore the packet: the section in progress is dropped at the
     // next unit start.
     {"sect:0", "pid=100", "write", "read:0"}},
    {"continuity jump inside a section",
     [] {
         Bytes s = sections({sectionOfSize(0x42, 500), sectionOfSize(0x42, 30, 1)});
         // The second packet's counter jumps by one.
         s[188 + 3] = std::uint8_t((s[188 + 3] & 0xF0) | 0x02);
         // The later counters are moved along as well, so that the stream has one jump and not a
         // second one back.
         s[2 * 188 + 3] = std::uint8_t((s[2 * 188 + 3] & 0xF0) | 0x03);
         s[3 * 188 + 3] = std::uint8_t((s[3 * 188 + 3] & 0xF0) | 0x04);
         return s;
     },
     {"sect:0", "pid=100", "crc", "write", "read:0"}},
    {"a duplicate packet",
     [] {
         Bytes s = sections({sectionOfSize(0x42, 500), sectionOfSize(0x42, 30, 1)});
         // Copied out first, because a vector must not be given a range of itself to insert.
         Bytes dup(s.begin() + 188, s.begin() + 2 * 188);
         s.insert(s.begin() + 2 * 188, dup.begin(), dup.end());
         return s;
     },
     {"sect:0", "pid=100", "crc", "write", "read:0"}},
    {"packets without payload inside a section",
     [] {
         Bytes s = sections({sectionOfSize(0x42, 500), sectionOfSize(0x42, 30, 1)});
         // The counter of the second packet, behind which the extra packets go, in the middle of
         // the 500-byte section.
         std::uint8_t cc = s[188 + 3] & 0x0F;
         Bytes np = noPayload(pid, cc);
         // One as the standard has it (the counter stays), one with the
         // unit start bit, one with adaptation_field_control 0 (reserved).
         Bytes withStart = np, reserved = np;
         withStart[1] |= 0x40;
         // Clears the upper half of the byte, which holds the adaptation field control, and keeps
         // the counter.
         reserved[3] &= 0x0F;
         // All three go in at the same offset, each pushing the earlier ones back, so the stream
         // has them in the order reserved, withStart, np.
         s.insert(s.begin() + 2 * 188, np.begin(), np.end());
         s.insert(s.begin() + 2 * 188, withStart.begin(), withStart.end());
         s.insert(s.begin() + 2 * 188, reserved.begin(), reserved.end());
         return s;
     },
     {"sect:0", "pid=100", "crc", "write", "read:0"}},
    {"PES on the filtered PID",
     [] {
         // The 409 bytes of the PES packet take three TS packets, so `cc` is 3 when the section's
         // packet is made and the PID's counter has no gap.
         std::uint8_t cc = 0;
         Bytes p = pes(pid, 400, cc);
         return concat({p, Packetizer(pid, cc).packets({sectionOfSize(0x42, 20)})});
     },
     {"sect:0", "pid=100", "crc", "pes:1", "pid=200", "out=pes", "write", "read:0", "read:1"}},
    {"PES read from demux0",
     [] {
         std::uint8_t cc = 0;
         return concat({pes(200, 400, cc), pes(200, 10, cc), pes(200, 10, cc)});
     },
     {"pes:0", "pid=200", "out=pes", "write", "read:0"}},
    {"short and maximum-length sections",
     [] {
         // Runs from an empty body to 4096 bytes; the ordinary section at the end shows whether
         // the filter still works after the extremes.
         return sections({section(0x42, {}, false), sectionOfSize(0x42, 7),
                          sectionOfSize(0x42, 4096, 1), sectionOfSize(0x42, 20, 3)});
     },
     {"sect:0", "pid=100", "crc", "write", "read:0"}},
    {"maximum length without section syntax, and one byte more in the length",
     [] {
         Bytes tooLong = sectionOfSize(0x42, 3 + 4093, 2, false);
         // Only the length field is changed, to 4095, so the header claims 4098 bytes while 4096
         // are there. The top bit of 0x3F is clear, so the section still has no section syntax.
         tooLong[1] = 0x3F, tooLong[2] = 0xFF;  // section_length 4095
         return sections({sectionOfSize(0x42, 3 + 4093, 2, false), tooLong,
                          sectionOfSize(0x42, 20, 3)});
     },
     {"sect:0", "pid=100", "buf=65536", "write", "read:0"}},
    {"a section buffer holds 8191 bytes, not 8192",
     [] { return sections({sectionOfSize(0x42, 4096), sectionOfSize(0x42, 4095, 1)}); },
     {"sect:0", "pid=100", "crc", "write", "drain:0", "write more", "drain:0"},
     "",
     [] { return Packetizer(pid, 12).packets({sectionOfSize(0x42, 4096, 2), sectionOfSize(0x42, 4096, 3)}); }},
    {"the DVR buffer's default size, to the packet",
     [] {
         Bytes out;
         // 10239 packets are 1924932 bytes. The first round plays just these, the second one
         // packet more, so the limit is tried from both sides. That packet has counter 15, as
         // 10239 leaves 15 when divided by 16.
         for (unsigned i = 0; i < 10239; ++i)
             out = concat({out, tsPacket(300, false, std::uint8_t(i), Bytes(184, std::uint8_t(i)))});
         return out;
     },
     {"dvr:0", "pes:1", "pid=300", "out=tap", "write", "drain:0", "write", "write more", "drain:0"},
     "",
     [] { return tsPacket(300, false, 15, Bytes(184, 1)); }},
    {"DMX_SET_BUFFER_SIZE: a larger buffer holds more",
     [] { return sections(numbered(20, 1000)); },
     {"sect:0", "pid=100", "buf=32768", "crc", "sect:1", "pid=100", "crc", "write", "read:0",
      "read:1"}},
    {"overflow, and what comes after it",
     [] { return sections(numbered(12, 1000)); },
     {"sect:0", "pid=100", "crc", "write", "poll:0", "read:0=x1", "poll:0", "read:0", "write",
      "write more", "read:0", "write more", "read:0"},
     "",
     [] { return Packetizer(pid, 12 * 6).packets(numbered(3, 100, 0x42)); }},
    {"overflow after a read that stopped inside a section",
     [] { return sections(numbered(6, 1000)); },
     {"sect:0", "pid=100", "write", "read:0=100x1", "write", "read:0=x1", "write", "read:0=100x2",
      "read:0"},
     "the kernel goes on counting the section it was in when the error came, "
     "so the next reads split the stream at the wrong places; the emulator "
     "starts again at a section boundary",
     {},
     [] {
         // Two plays of 6000 bytes exceed the 8191 the buffer holds, hence the error. The third
         // play is then read from its first byte: two reads of 100, the remaining 800 of section
         // 0, and the other five sections whole.
         std::vector<Bytes> s = numbered(6, 1000);
         std::string out = "status 0\n" + sectionFilterOpened(0) + readOf(0, slice(s[0], 0, 100)) +
                           stepLine(0, "read", "EOVERFLOW") + readOf(0, slice(s[0], 0, 100)) +
                           readOf(0, slice(s[0], 100, 200)) + readOf(0, slice(s[0], 200, 1000));
         for (std::size_t i = 1; i < s.size(); ++i)
             out += readOf(0, s[i]);
         return out + stepLine(0, "read", "EAGAIN");
     }},
    {"DVR tap",
     [] {
         // The first PES packet takes six TS packets, so the second goes on at counter 6. The
         // sections between them are on another PID, which the tap must leave out.
         std::uint8_t cc = 0;
         return concat({pes(300, 1000, cc), sections(numbered(3, 40)), pes(300, 100, cc)});
     },
     {"dvr:0", "pes:1", "pid=300", "out=tap", "poll:0", "write", "poll:0", "read:0"}},
    {"DVR tap overflow",
     [] {
         std::uint8_t cc = 0;
         Bytes out;
         // Twelve times six packets are 13536 bytes, more than the 8192 the case sets for the
         // buffer.
         for (int i = 0; i < 12; ++i)
             out = concat({out, pes(300, 1000, cc)});
         return out;
     },
     {"dvr:0", "buf=8192", "pes:1", "pid=300", "out=tap", "write", "poll:0", "read:0=1880x1",
      "read:0", "write more", "read:0", "write", "write more", "read:0"},
     "",
     [] {
         std::uint8_t cc = 0;
         return pes(300, 300, cc);
     }},
    {"a blocking dvr0 read that has gathered bytes when the overflow strikes",
     [] { return dvrPackets(10); },
     // The read takes the 10 packets and waits; the 100 packets that come
     // then overflow the 8 KiB buffer.
     {"dvr:0", "buf=8192", "pes:1", "pid=300", "out=tap", "write", "blockread:0={more}",
      "read:0"},
     "the read returns the bytes it has, and the kernel drops the error with "
     "them; the emulator reports it with the next read",
     [] { return dvrPackets(100, 10); },
     [] {
         // The lines follow the handles' order of use: the ten packets gathered, the writer's own
         // line, then the overflow with the next read, and nothing left after it.
         return "status 0\n" + stepLine(0, "open dvr0") + stepLine(0, "bufsize") +
                stepLine(1, "open demux0") + stepLine(1, "set pes filter") +
                readOf(0, dvrPackets(10)) + stepLine(0, "writer") +
                stepLine(0, "read", "EOVERFLOW") + stepLine(0, "read", "EAGAIN");
     }},
    {"0-byte and short reads",
     [] { return sections({sectionOfSize(0x42, 100), sectionOfSize(0x42, 50, 1)}); },
     {"sect:0", "pid=100", "crc", "dvr:1", "pes:2", "pid=100", "out=tap", "write", "read:0=0x1",
      "read:0=10x1", "read:0=10x2", "read:0", "read:1=0x1", "read:1=100x1", "read:1=200x1",
      "read:1"}},
    {"blocking reads and the filter timeout",
     [] { return sections({sectionOfSize(0x42, 100)}); },
     {"sect:0", "pid=100", "crc", "timeout=200", "block:0", "write", "read:0=x1", "sect:1",
      "pid=101", "timeout=100", "block:1", "read:1=x1"}},
    {"poll readiness and state errors",
     [] { return sections({sectionOfSize(0x42, 100)}); },
     {"sect:0", "pid=100", "nostart", "poll:0", "read:0", "start:0", "start:0", "poll:0", "write",
      "poll:0", "stop:0", "poll:0", "read:0", "start:0", "read:0", "sect:1", "pid=8192",
      "bufsize:0=0", "close:0"}},
};

std::string quoted(std::string const & s)
{
    // Keeps the shell from splitting or expanding a step; the text itself must hold no single
    // quote.
    return "'" + s + "'";
}

void writeBytes(std::string const & path, Bytes const & data)
{
    // The stream is a temporary, so the file is closed, and its data written out, when this
    // statement ends and before a probe opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<char const *>(data.data()), std::streamsize(data.size()));
}

// Builds one command line from the steps and runs it where the adapter is. Paths pass through
// file(), as the adapter may see this machine's files under another name.
Result probe(Adapter & a, DiffCase const & c, std::string const & stream, std::string const & more)
{
    std::string command = "kdvb-probe";
    // The step is copied, since its placeholders are replaced for one adapter while the table has
    // to serve the other unchanged.
    for (std::string step : c.steps) {
        if (step == "write")
            step = "write=" + a.file(stream);
        else if (step == "write more")
            step = "write=" + a.file(more);
        else if (auto at = step.find("{more}"); at != std::string::npos)
            step.replace(at, 6, a.file(more));
        command += " " + quoted(std::as_const(step));
    }
    return a.shell(command);
}

std::string describe(Result const & r)
{
    // Status, output and errors are joined into one string, so a pinned transcript starting with
    // "status 0" also demands that nothing else came on standard error.
    return "status " + std::to_string(r.status) + "\n" + r.out + r.err;
}

} // namespace

// Where the emulator differs on purpose, what it gives is pinned, so that
// a difference is the one meant.
TEST(Differential, DeliberateDifferencesOnTheEmulator)
{
    VELK_REQUIRE_ADAPTER(emulator());
    for (auto const & c : cases) {
        if (!*c.deliberate)
            continue;
        SCOPED_TRACE(c.what);
        // Fatal, as calling an empty std::function would throw.
        ASSERT_TRUE(c.emulator) << "a case that differs on purpose pins what the emulator gives";
        TempDir dir;
        std::string stream = dir / "s.ts", more = dir / "more.ts";
        writeBytes(stream, c.stream());
        // A case without `more` gets an empty file, so the path exists either way.
        writeBytes(more, c.more ? c.more() : Bytes());
        EXPECT_EQ(describe(probe(emulator(), c, stream, more)), c.emulator()) << c.deliberate;
    }
}

TEST(Differential, EmulatorAgainstKernel)
{
    // Stands before the two requirements because a skip returns from the test at once, and only an
    // object already made has its destructor run.
    KernelCase noted;
    VELK_REQUIRE_ADAPTER(emulator());
    VELK_REQUIRE_ADAPTER(kernel());
    for (auto const & c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string stream = dir / "s.ts", more = dir / "more.ts";
        writeBytes(stream, c.stream());
        writeBytes(more, c.more ? c.more() : Bytes());
        // Both adapters read the same two files, so the streams cannot differ between the runs.
        std::string emu = describe(probe(emulator(), c, stream, more));
        std::string kern = describe(probe(kernel(), c, stream, more));
        // Prints the kernel's transcript for every case when the variable is set, whether or not
        // the comparison holds.
        if (getenv("KDVB_SHOW"))
            std::cout << "=== " << c.what << "\n" << kern;
        // Equality is a failure here: once the two agree, the stated reason no longer holds and
        // the row has to change.
        if (*c.deliberate)
            EXPECT_NE(emu, kern) << "the emulator is said to differ here on purpose: " << c.deliberate;
        else
            EXPECT_EQ(emu, kern);
    }
}
