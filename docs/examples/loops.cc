// SPDX-License-Identifier: BSD-2-Clause
// A header with loops: a descriptor (tag, length, body) and a table that
// holds a loop of them under a 12-bit length, read from received bytes and
// changed in place. Run by the tests; its output is compared with
// loops.expected.

#include <cstdint>
#include <iostream>
#include <vector>

#include "Packets/Packet.hh"
#include "Packets/PacketParser.hh"
#include "Packets/PacketType.hh"
#include "Packets/ParseInt.hh"
#include "Packets/ParseList.hh"

namespace example {

// [parsers]
// A descriptor: its body is a list of bytes whose size is the length field.
struct Parse_Descriptor : public velk::PacketParserBase
{
    Parse_Descriptor(data_iterator i, state_type s) : PacketParserBase(i, s) {}

    VELK_PARSER_FIELDS(velk::PacketParserBase,
        (Field, tag,    velk::Parse_UInt8)
        (Field, length, velk::Parse_UInt8)
        (List,  body,   length, velk::Parse_List<velk::Parse_UInt8>) )
};

// A table: an id, four reserved bits and a 12-bit length that counts the
// descriptor loop and the 2-byte checksum after it, then the loop.
struct Parse_Table : public velk::PacketParserBase
{
    Parse_Table(data_iterator i, state_type s) : PacketParserBase(i, s) {}

    VELK_PARSER_FIELDS(velk::PacketParserBase,
        (Field,   id,          velk::Parse_UInt8)
        (Overlay, reserved,    velk::Parse_UIntField<0, 4>)
        (Field,   length,      velk::Parse_UIntField<4, 16>)
        (List,    descriptors, length,
                  velk::Parse_List<Parse_Descriptor, velk::ByteCount<2>>) )

    // Behind the loop: its offset is known only from the data.
    velk::Parse_UInt16 checksum() const { return parse<velk::Parse_UInt16>(bytes()); }
};

static_assert(Parse_Descriptor::fixed_bytes == 2 && Parse_Descriptor::variable_size,
              "the size with an empty body; the real one is bytes()");
// [parsers]

struct TableType : public velk::PacketTypeBase
{
    typedef Parse_Table parser;
};

typedef velk::ConcretePacket<TableType> TablePacket;

} // namespace example

int main()
{
    using example::Parse_Descriptor;
// [read]
    std::vector<std::uint8_t> const wire = {
        0x42, 0xF0, 0x09,              // id 0x42, length 9
        0x52, 0x01, 0x07,              // descriptor 0x52: one byte
        0x66, 0x02, 0x00, 0x05,        // descriptor 0x66: two bytes
        0xAB, 0xCD};                   // the checksum
    example::TablePacket t = example::TablePacket::create(wire);
    for (Parse_Descriptor d : t->descriptors()) {
        std::cout << "tag 0x" << std::hex << d.tag() << std::dec << ":";
        for (velk::Parse_UInt8 b : d.body())
            std::cout << " " << unsigned(b);
        std::cout << "\n";
    }
    std::cout << t->descriptors().size() << " descriptors, checksum 0x" << std::hex
              << t->checksum() << std::dec << "\n";
// [read]

// [change]
    // A new element is its fixed part in zero bytes; the loop's length
    // follows every change, also one inside an element made through change().
    auto loop = t->descriptors();
    loop.push_back().tag() = 0x0A;
    loop.change(loop.begin(), [](Parse_Descriptor d) { d.body().push_back() = 8; });
    std::cout << "length " << t->length() << ", " << t.size() << " bytes, checksum 0x"
              << std::hex << t->checksum() << std::dec << "\n";

    // A length that runs past the data is an error, never half an element.
    example::TablePacket cut = example::TablePacket::create(
        std::vector<std::uint8_t>(wire.begin(), wire.begin() + 8));
    try {
        cut->descriptors().size();
    } catch (velk::TruncatedPacketException const & e) {
        std::cout << "cut table: " << e.what() << "\n";
    }
// [change]
}
