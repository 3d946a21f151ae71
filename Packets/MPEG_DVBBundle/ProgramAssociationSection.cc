// SPDX-License-Identifier: BSD-2-Clause
#include "Packets/MPEG_DVBBundle/ProgramAssociationSection.hh"

#include <ostream>

#include "Packets/MPEG_DVBBundle/TableDump.hh"

namespace velk {

// Reads and formats in one pass, in the order of the bytes; a field that does not fit throws out
// of the pass before finish() is reached.
void PATSectionType::dump(packet p, std::ostream & os)
{
    parser const f = *p.operator->();
    detail::TableDumpWriter w(os);
    w.text("Program Association Section:\n");
    detail::dumpSectionHead(w, f);
    w.field("  transport_stream_id: 0x", f.transport_stream_id());
    detail::dumpPSIVersion(w, f);
    // Numbers here are still in the hexadecimal that dumpPSIVersion() chose, matching the 0x in
    // the labels.
    for (Parse_PATProgram program : f.programs()) {
        w.entry();
        w.field("  program_number: 0x", program.program_number())
            .field("    reserved: ", program.reserved());
        // The same 13 bits are read either way; only the label differs.
        if (program.network())
            w.field("    network_PID: 0x", program.pid());
        else
            w.field("    program_map_PID: 0x", program.pid());
    }
    w.dec().field("  CRC: ", f.crc());
    w.finish();
}

} // namespace velk
