// SPDX-License-Identifier: BSD-2-Clause
// dvrsniffer: routes the transport-stream packets of PID 271 from the
// frontend to the DVR device and prints the length of every chunk read from
// it, one decimal number per line; the options choose another adapter,
// demux or PID, and can record the packets to a file. Runs until SIGINT,
// SIGTERM or SIGHUP, or the --count (status 0), or a fatal error (one line
// on standard error, status 1).

#include "Examples/DVBdec/DvrSniffer.hh"
#include "Examples/DVBdec/Inputs.hh"
#include "Examples/DVBdec/SnifferMain.hh"

namespace {

char const usage[] =
    "Usage: dvrsniffer [OPTION]...\n"
    "Route the transport-stream packets of one PID to the DVR device of a DVB\n"
    "adapter and print the length of every chunk read from it.\n"
    "\n"
    "  -a, --adapter=N    use /dev/dvb/adapterN (default 0)\n"
    "  -d, --demux=N      use demuxN and dvrN of the adapter (default 0)\n"
    "  -r, --read=FILE    read a recorded transport stream from FILE (- for\n"
    "                     standard input) instead of the adapter\n"
    "  -r udp://[SOURCE@]ADDRESS:PORT[?iface=NAME]\n"
    "                     receive it over UDP, plain or RTP: a multicast group\n"
    "                     (239.1.1.1, [ff15::1]; SOURCE@ source-specific) or\n"
    "                     a local address for unicast\n"
    "  -p, --pid=PIDS     the PID of the packets (default 271), or several\n"
    "                     separated by commas, one tap each; each read's line\n"
    "                     then follows a line naming its PID\n"
    "  -n, --count=N      stop after N reads\n"
    "  -T, --format=FMT   print each read as text (the default: its length),\n"
    "                     line (time, PID and length) or json (JSON Lines)\n"
    "      --tt           line format: times as seconds since the epoch\n"
    "  -o, --output=FILE  record the packets read to FILE, a transport stream,\n"
    "                     and print nothing else (- for standard output)\n"
    "      --print        print the reads beside the recording too\n"
    "  -B, --buffer-size=SIZE  the DVR device's buffer in bytes, k or M suffix\n"
    "                     (default 2M)\n"
    "  -l, --line-buffered  flush the output after each read\n"
    "  -q, --quiet        print no lengths\n"
    "  -s, --stats        print figures of the run on standard error at the end\n"
    "  -h, --help         show this help and exit\n"
    "  -V, --version      show the version and exit\n"
    "\n"
    "Numbers are decimal, or hexadecimal after 0x. The program runs until\n"
    "SIGINT, SIGTERM or SIGHUP, or the end of the stream of -r. Exit status: 0\n"
    "when stopped or at the end, 1 after an error, 2 for a bad command line.\n"
    "\n"
    "Examples:\n"
    "  dvrsniffer -r capture.ts -o pid271.ts && dvrsniffer -r pid271.ts\n"
    "  dvrsniffer -r 'udp://239.1.1.1:1234?iface=eth1' -o pid271.ts\n"
    "  dvbemu capture.ts -- dvrsniffer -o pid271.ts\n"
    "  dvrsniffer -T line --tt -p 0x100\n";

dvbdec::ProgramInfo const info = {"dvrsniffer", dvbdec::ProgramInfo::Dvr, 271, usage,
                                 &dvbdec::openInput};

} // namespace

int main(int argc, char ** argv)
{
    return dvbdec::runSniffer<dvbdec::DvrSniffer>(argc, argv, info);
}
