// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_PACKETS_PARSEINT_HH
#define VELK_PACKETS_PARSEINT_HH

// Field parsers: unsigned big-endian integers, bit fields and flags, read
// and written in place. Each checks on construction that its `fixed_bytes`
// bytes are inside the data and throws TruncatedPacketException otherwise.
//
// Bits are numbered from the most significant bit of the byte at the
// parser's position (bit 0 = 0x80); bit 8 is the most significant bit of the
// next byte, and so on. Writes keep every bit outside the field.

#include <cstdint>
#include <iosfwd>
#include "Packets/PacketParser.hh"

namespace velk {
namespace detail {
namespace packet {

/// The integer operators of a field parser, through its value() and
/// value(v). No data.
template <class Derived, class Value>
class ParseIntOps
{
public:
    typedef Value value_type;

    operator Value() const;

    Value operator~() const;
    Value operator!() const;
    Value operator-() const;

    Derived const & operator++();
    Derived const & operator--();
    Value operator++(int);
    Value operator--(int);

private:
    Derived & derived();
    Derived const & derived() const;
};

std::uint16_t parse_uint16(iterator i);
std::uint32_t parse_uint32(iterator i);
void write_uint16(iterator i, std::uint16_t v);
void write_uint32(iterator i, std::uint32_t v);

/// A bit field over the bytes FirstByte..LastByte, from bit StartBit up to
/// but not including EndBit, both counted from the most significant bit of
/// FirstByte. At most 32 bits wide.
template <unsigned FirstByte, unsigned LastByte, unsigned StartBit, unsigned EndBit>
struct parse_bitfield_i
{
    static_assert(FirstByte <= LastByte && StartBit < 8 && StartBit < EndBit, "empty field");
    static_assert(EndBit - StartBit <= 32, "a bit field holds at most 32 bits");
    static_assert((EndBit - 1) / 8 == LastByte - FirstByte, "bits and bytes disagree");

    static std::uint32_t parse(iterator i);
    static void write(iterator i, unsigned v);
};

} // namespace packet
} // namespace detail

class Parse_UInt8
    : public detail::packet::ParseIntOps<Parse_UInt8, std::uint8_t>,
      public PacketParserBase
{
public:
    typedef std::uint8_t value_type;
    static constexpr size_type fixed_bytes = 1;

    Parse_UInt8(data_iterator i, state_type s);

    value_type value() const;
    void value(value_type v);
    Parse_UInt8 const & operator=(value_type v);
};

class Parse_UInt16
    : public detail::packet::ParseIntOps<Parse_UInt16, std::uint16_t>,
      public PacketParserBase
{
public:
    typedef std::uint16_t value_type;
    static constexpr size_type fixed_bytes = 2;

    Parse_UInt16(data_iterator i, state_type s);

    value_type value() const;
    void value(value_type v);
    Parse_UInt16 const & operator=(value_type v);
};

class Parse_UInt32
    : public detail::packet::ParseIntOps<Parse_UInt32, std::uint32_t>,
      public PacketParserBase
{
public:
    typedef std::uint32_t value_type;
    static constexpr size_type fixed_bytes = 4;

    Parse_UInt32(data_iterator i, state_type s);

    value_type value() const;
    void value(value_type v);
    Parse_UInt32 const & operator=(value_type v);
};

/// The unsigned field of bits Start up to but not including End. A value
/// wider than the field is cut to its low End - Start bits.
template <unsigned Start, unsigned End>
class Parse_UIntField
    : public detail::packet::ParseIntOps<Parse_UIntField<Start, End>, std::uint32_t>,
      public PacketParserBase
{
    typedef detail::packet::parse_bitfield_i<Start / 8, (End - 1) / 8, Start % 8,
                                             End - 8 * (Start / 8)> bitfield;

public:
    static_assert(Start < End, "empty field");

    typedef std::uint32_t value_type;
    static constexpr size_type fixed_bytes = (End - 1) / 8 + 1;

    Parse_UIntField(data_iterator i, state_type s);

    value_type value() const;
    void value(value_type v);
    Parse_UIntField const & operator=(value_type v);
};

/// The single bit Bit.
template <unsigned Bit>
class Parse_Flag
    : public detail::packet::ParseIntOps<Parse_Flag<Bit>, bool>,
      public PacketParserBase
{
    static constexpr unsigned byte_ = Bit / 8;
    static constexpr std::uint8_t mask_ = 0x80u >> (Bit % 8);

public:
    typedef bool value_type;
    static constexpr size_type fixed_bytes = Bit / 8 + 1;

    Parse_Flag(data_iterator i, state_type s);

    value_type value() const;
    void value(value_type v);
    Parse_Flag const & operator=(value_type v);
};

// Numbers in the stream's current base; 8-bit values never as characters.
std::ostream & operator<<(std::ostream & os, Parse_UInt8 const & p);
std::ostream & operator<<(std::ostream & os, Parse_UInt16 const & p);
std::ostream & operator<<(std::ostream & os, Parse_UInt32 const & p);
template <unsigned Start, unsigned End>
std::ostream & operator<<(std::ostream & os, Parse_UIntField<Start, End> const & p);
/// As a bool: the digit 1 or 0 under the stream's default flags.
template <unsigned Bit>
std::ostream & operator<<(std::ostream & os, Parse_Flag<Bit> const & p);

} // namespace velk

#include "Packets/ParseInt.cci"
#include "Packets/ParseInt.cti"

#endif
