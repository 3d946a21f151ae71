// SPDX-License-Identifier: BSD-2-Clause
// libdvbpsi's section gathering on the demultiplexer workload: the packets
// of PID 500 pushed into a handle whose decoder is one of our own for table
// id 0x3E (libdvbpsi gathers the section, checks its CRC, and hands it
// over), counting the sections.

#include <cstdint>
#include <cstdlib>

extern "C" {
#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/psi.h>
}

#include "bench/demux.hh"

namespace {

struct Decoder
{
    DVBPSI_DECODER_COMMON
};

std::uint64_t counted;

void gather(dvbpsi_t *, dvbpsi_psi_section_t * section)
{
    for (dvbpsi_psi_section_t * s = section; s; s = s->p_next)
        if (s->i_table_id == bench::demux::tableId)
            ++counted;
    dvbpsi_DeletePSISections(section);
}

std::uint64_t once(std::string const & file, std::size_t packetSize)
{
    dvbpsi_t * handle = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
    if (!handle)
        bench::fail("dvbpsi_new failed");
    handle->p_decoder = static_cast<dvbpsi_decoder_t *>(
        dvbpsi_decoder_new(gather, 4096, true, sizeof(Decoder)));
    if (!handle->p_decoder)
        bench::fail("dvbpsi_decoder_new failed");
    counted = 0;
    std::size_t kept = 0;
    static unsigned char partial[204];
    bench::demux::readBlocks(file, [&](unsigned char * p, std::size_t n) {
        // Blocks are whole packets of 188 bytes; 204-byte packets may be cut.
        std::size_t at = 0;
        if (kept) {
            std::size_t k = packetSize - kept;
            std::memcpy(partial + kept, p, k);
            if ((unsigned(partial[1] & 0x1F) << 8 | partial[2]) == bench::demux::pid)
                dvbpsi_packet_push(handle, partial);
            at = k;
            kept = 0;
        }
        for (; at + packetSize <= n; at += packetSize) {
            unsigned char * q = p + at;
            if ((unsigned(q[1] & 0x1F) << 8 | q[2]) == bench::demux::pid)
                dvbpsi_packet_push(handle, q);
        }
        kept = n - at;
        std::memcpy(partial, p + at, kept);
    });
    dvbpsi_decoder_delete(handle->p_decoder);
    handle->p_decoder = nullptr;
    dvbpsi_delete(handle);
    return counted;
}

} // namespace

int main(int argc, char ** argv)
{
    return bench::demux::main(argc, argv, "dvbpsi", once);
}
