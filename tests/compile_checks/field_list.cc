// SPDX-License-Identifier: BSD-2-Clause
// A header declared as a field list compiles, with a loop in it. With
// VELK_FORBIDDEN set, one entry is misused, and the compiler must say so in
// one error that names the entry: 1 a misspelt kind, 2 a list sized by a
// flag, 3 a List entry of a type that is no list, 4 a fixed offset asked
// for behind a loop.

#include "Packets/PacketParser.hh"
#include "Packets/ParseInt.hh"
#include "Packets/ParseList.hh"

using namespace velk;

struct Parse_Example : public PacketParserBase
{
    Parse_Example(data_iterator i, state_type s) : PacketParserBase(i, s) {}

#if VELK_FORBIDDEN == 1
    VELK_PARSER_FIELDS(PacketParserBase,
        (Field,   version,  Parse_UInt8           )
        (Feild,   urgent,   Parse_Flag<0>         )
        (Field,   length,   Parse_UIntField<4, 16>) )
#elif VELK_FORBIDDEN == 2
    VELK_PARSER_FIELDS(PacketParserBase,
        (Field,   version,  Parse_UInt8           )
        (Overlay, urgent,   Parse_Flag<0>         )
        (Field,   length,   Parse_UIntField<4, 16>)
        (List,    body,     urgent, Parse_List<Parse_UInt8>) )
#elif VELK_FORBIDDEN == 3
    VELK_PARSER_FIELDS(PacketParserBase,
        (Field,   version,  Parse_UInt8           )
        (Overlay, urgent,   Parse_Flag<0>         )
        (Field,   length,   Parse_UIntField<4, 16>)
        (List,    body,     length, Parse_UInt16) )
#else
    VELK_PARSER_FIELDS(PacketParserBase,
        (Field,   version,  Parse_UInt8           )
        (Overlay, urgent,   Parse_Flag<0>         )
        (Field,   length,   Parse_UIntField<4, 16>)
        (List,    body,     length, Parse_List<Parse_UInt8>)
        (Field,   crc,      Parse_UInt16) )
#endif

    void init() const { defaultInit(); }
};

#if VELK_FORBIDDEN == 4
static_assert(Parse_Example::crc_offset == 5);
#elif !defined(VELK_FORBIDDEN)
static_assert(Parse_Example::fixed_bytes == 5 && Parse_Example::length_offset == 3);
static_assert(Parse_Example::crc_offset.minimum == 5);
#endif
