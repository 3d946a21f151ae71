// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_PACKETS_MPEG_DVBBUNDLE_TABLEDUMP_HH
#define VELK_PACKETS_MPEG_DVBBUNDLE_TABLEDUMP_HH

#include <cstdint>
#include <ios>
#include <ostream>
#include <sstream>
#include <string>

#include "Packets/MPEG_DVBBundle/HeaderDump.hh"

namespace velk::detail {

struct TableDumpStaging
{
    std::ostringstream staging_;
};

/// A header dump of any length, for tables with loops: each loop entry is
/// collected by the header writer, which it fits, and set aside with
/// `entry()`; the stream receives the whole table in `finish()`, so a field
/// missing anywhere throws before it has received anything.
class TableDumpWriter : private TableDumpStaging, public HeaderDumpWriter
{
public:
    explicit TableDumpWriter(std::ostream & os) : HeaderDumpWriter(staging_), os_(os) {}

    /// A byte as two digits; the writer is in hexadecimal.
    TableDumpWriter & octet(std::uint8_t b)
    {
        number(b >> 4).number(b & 0xFu);
        return *this;
    }

    void entry() { flush(); }

    /// Writes the table and leaves the stream in decimal.
    void finish()
    {
        flush();
        std::string const s = staging_.str();
        os_.write(s.data(), std::streamsize(s.size()));
        os_.setf(std::ios_base::dec, std::ios_base::basefield);
    }

private:
    std::ostream & os_;
};

} // namespace velk::detail

#endif
