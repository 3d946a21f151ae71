// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_PACKETS_MPEG_DVBBUNDLE_SECTIONS_TEST_HH
#define VELK_PACKETS_MPEG_DVBBUNDLE_SECTIONS_TEST_HH

// Sections of both section types for their tests: the bytes of one worked
// example per type, and what each type's layout makes of a given size.

#include <sstream>
#include <string>
#include <vector>
#include "Packets/MPEG_DVBBundle/DSMCCSection.hh"
#include "Packets/MPEG_DVBBundle/DatagramSection.hh"

namespace velk {
namespace test {

typedef std::vector<unsigned char> Bytes;

/// A section of `size` bytes: what the dump and the payload range make of it.
struct SectionSize
{
    unsigned size;
    bool dumps;
    bool range;
    unsigned payload;
};

/// `header`, then `payload` bytes counting up from `first`, then the CRC
/// 0A 0B 0C 0D.
inline Bytes sectionBytes(Bytes header, unsigned char first, unsigned payload)
{
    for (unsigned k = 0; k < payload; ++k)
        header.push_back(static_cast<unsigned char>(first + k));
    header.insert(header.end(), {0x0A, 0x0B, 0x0C, 0x0D});
    return header;
}

template <class Type> struct Section;

template <>
struct Section<DSMCCSectionType>
{
    static constexpr char const * heading = "DSMCC Section:\n";
    static constexpr unsigned headSize = 8;

    static Bytes bytes(unsigned payload)
    {
        return sectionBytes({0x3E, 0xB0, 0x1C, 0x12, 0x34, 0xC1, 0x00, 0x00}, 0x80, payload);
    }

    static std::vector<SectionSize> sizes()
    {
        return {{0, false, false, 0}, {3, false, false, 0}, {4, false, false, 0},
                {7, false, false, 0}, {8, true, false, 0},
                {11, true, false, 0}, {12, true, true, 0},   {13, true, true, 1},
                {15, true, true, 3},  {16, true, true, 4},   {17, true, true, 5}};
    }
};

template <>
struct Section<DatagramSectionType>
{
    static constexpr char const * heading = "Datagram Section (MPE):\n";
    static constexpr unsigned headSize = 12;

    static Bytes bytes(unsigned payload)
    {
        return sectionBytes({0x3E, 0xB0, 0x1C, 0x0A, 0x0B, 0xC1, 0x00, 0x00, 0x01, 0x00, 0x5E, 0x7F},
                            0x40, payload);
    }

    static std::vector<SectionSize> sizes()
    {
        return {{0, false, false, 0},  {7, false, false, 0}, {8, false, false, 0},
                {11, false, false, 0}, {12, true, false, 0}, {15, true, false, 0},
                {16, true, true, 0},   {17, true, true, 1},  {31, true, true, 15}};
    }
};

/// The dump of a packet of `Type` over `bytes`.
template <class Type>
std::string dumped(Bytes const & bytes)
{
    std::ostringstream os;
    ConcretePacket<Type>::create(bytes).dump(os);
    return os.str();
}

} // namespace test
} // namespace velk

#endif
