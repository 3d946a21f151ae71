// A header declared as a field list compiles. With VELK_FORBIDDEN=1 one
// entry's kind is misspelt, and the compiler must say so in one error that
// names the entry and the word.

#include "Packets/PacketParser.hh"
#include "Packets/ParseInt.hh"

using namespace velk;

struct Parse_Example : public PacketParserBase
{
    Parse_Example(data_iterator i, state_type s) : PacketParserBase(i, s) {}

#if VELK_FORBIDDEN == 1
    VELK_PARSER_FIELDS(PacketParserBase,
        (Field,   version,  Parse_UInt8           )
        (Feild,   urgent,   Parse_Flag<0>         )
        (Field,   length,   Parse_UIntField<4, 16>) )
#else
    VELK_PARSER_FIELDS(PacketParserBase,
        (Field,   version,  Parse_UInt8           )
        (Overlay, urgent,   Parse_Flag<0>         )
        (Field,   length,   Parse_UIntField<4, 16>) )
#endif

    void init() const { defaultInit(); }
};

static_assert(Parse_Example::fixed_bytes == 3);
