// SPDX-License-Identifier: BSD-2-Clause
// sectionsniffer: filters the MPE datagram sections (table id 0x3E) of PID
// 500 and prints, for each, its decoded header and a hex dump of the
// encapsulated datagram; the options choose another adapter, demux, PID or
// table id, and can write the datagrams to a pcap file. Runs until SIGINT,
// SIGTERM or SIGHUP, or the --count (status 0), or a fatal error (one line
// on standard error, status 1). A section too short for its header, and
// sections lost to an overflow of the demultiplexer's buffer, are reported
// on standard error and the run goes on.

#include "Examples/DVBdec/Inputs.hh"
#include "Examples/DVBdec/SectionSniffer.hh"
#include "Examples/DVBdec/SnifferMain.hh"

namespace {

char const usage[] =
    "Usage: sectionsniffer [OPTION]...\n"
    "Print the MPE datagram sections that a DVB adapter receives: the decoded\n"
    "section header and a hex dump of the datagram of each.\n"
    "\n"
    "  -a, --adapter=N    use /dev/dvb/adapterN (default 0)\n"
    "  -d, --demux=N      use demuxN of the adapter (default 0)\n"
    "  -r, --read=FILE    read a recorded transport stream from FILE (- for\n"
    "                     standard input) instead of the adapter\n"
    "  -r udp://[SOURCE@]ADDRESS:PORT[?iface=NAME]\n"
    "                     receive it over UDP, plain or RTP: a multicast group\n"
    "                     (239.1.1.1, [ff15::1]; SOURCE@ source-specific) or\n"
    "                     a local address for unicast\n"
    "  -p, --pid=PIDS     the PID of the sections (default 500), or several\n"
    "                     separated by commas, one filter each; the text of\n"
    "                     each section then begins with a line naming its PID;\n"
    "                     auto: every MPE stream the PAT and the PMTs announce\n"
    "  -t, --table-id=ID  their table id (default 0x3e)\n"
    "  -n, --count=N      stop after N sections\n"
    "  -T, --format=FMT   print the sections as text (the default: header and\n"
    "                     hex dump), line (one line each, as tcpdump) or json\n"
    "                     (JSON Lines, one object each)\n"
    "      --tt           line format: times as seconds since the epoch\n"
    "  -w, --pcap=FILE    write the datagrams to FILE as pcap and print nothing\n"
    "                     else (- for standard output)\n"
    "      --print        print the sections beside the pcap file too\n"
    "      --tun=NAME     send the datagrams to the TUN interface NAME (created\n"
    "                     when missing)\n"
    "  -B, --buffer-size=SIZE  the demultiplexer's buffer in bytes, k or M\n"
    "                     suffix (default 2M)\n"
    "  -l, --line-buffered  flush the output after each section\n"
    "  -q, --quiet        print no sections\n"
    "  -s, --stats        print figures of the run on standard error at the end\n"
    "  -h, --help         show this help and exit\n"
    "  -V, --version      show the version and exit\n"
    "\n"
    "Numbers are decimal, or hexadecimal after 0x. The program runs until\n"
    "SIGINT, SIGTERM or SIGHUP, or the end of the stream of -r. Exit status: 0\n"
    "when stopped or at the end, 1 after an error, 2 for a bad command line.\n"
    "\n"
    "Examples:\n"
    "  sectionsniffer -r capture.ts -w mpe.pcap && tshark -r mpe.pcap\n"
    "  dvbv5-zap -c channels.conf -P -r CHANNEL & sectionsniffer -r /dev/dvb/adapter0/dvr0\n"
    "  sectionsniffer -r 'udp://239.1.1.1:1234?iface=eth1' -s\n"
    "  dvbemu capture.ts -- sectionsniffer -w mpe.pcap && tshark -r mpe.pcap\n"
    "  sectionsniffer -T line -l | grep 'UDP'\n"
    "  sectionsniffer -T json -n 1 | python3 -m json.tool\n"
    "  sectionsniffer -q --tun dvb0 & tcpdump -i dvb0\n";

dvbdec::ProgramInfo const info = {"sectionsniffer", dvbdec::ProgramInfo::Sections, 500, usage,
                                 &dvbdec::openInput};

} // namespace

int main(int argc, char ** argv)
{
    return dvbdec::runSniffer<dvbdec::SectionSniffer>(argc, argv, info);
}
