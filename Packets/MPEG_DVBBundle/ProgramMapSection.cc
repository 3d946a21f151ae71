// SPDX-License-Identifier: BSD-2-Clause
#include "Packets/MPEG_DVBBundle/ProgramMapSection.hh"

#include <ostream>

#include "Packets/MPEG_DVBBundle/TableDump.hh"

namespace velk {

// Walks the section from front to back through one writer: header, program descriptors, then each
// stream with its own descriptors, and the CRC last. The base is switched along the way, as
// lengths are decimal and PIDs hexadecimal.
void PMTSectionType::dump(packet p, std::ostream & os)
{
    parser const f = *p.operator->();
    detail::TableDumpWriter w(os);
    w.text("Program Map Section:\n");
    detail::dumpSectionHead(w, f);
    w.field("  program_number: 0x", f.program_number());
    detail::dumpPSIVersion(w, f);
    w.field("  reserved_3: ", f.reserved_3())
        .field("  PCR_PID: 0x", f.pcr_pid())
        .field("  reserved_4: ", f.reserved_4())
        .dec()
        .field("  program_info_length: ", f.program_info_length());
    // The last argument is the indentation in spaces: 2 for the program's descriptors, 4 for those
    // below a stream.
    detail::dumpDescriptors(w, f.program_info(), 2);
    for (Parse_PMTStream s : f.streams()) {
        w.entry();
        // Set again for each stream, because the lengths before it were written in decimal.
        w.hex()
            .field("  stream_type: 0x", s.stream_type())
            .field("    reserved: ", s.reserved_1())
            .field("    elementary_PID: 0x", s.elementary_pid())
            .field("    reserved: ", s.reserved_2())
            .dec()
            .field("    ES_info_length: ", s.es_info_length());
        detail::dumpDescriptors(w, s.descriptors(), 4);
    }
    // The CRC is read by way of section_length, not from where the loop stopped.
    w.dec().field("  CRC: ", f.crc());
    w.finish();
}

} // namespace velk
