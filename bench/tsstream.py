# SPDX-License-Identifier: BSD-2-Clause
"""Streams of any length for the program and demultiplexer benchmarks.

tools/tsgen writes a block of 1360-byte MPE datagram sections (a UDP payload
of 1316 bytes: eight packets each) and, beside them, other PIDs; the block is
repeated as often as the length asks. Every PID has a multiple of 16 packets
per block, so the continuity counters run on across the copies and a
receiver sees one long, clean stream.
"""

import os
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TSGEN = os.path.join(ROOT, 'tools', 'tsgen')
PACKET = 188
MPE_PID = 500
SECTIONS_PER_BLOCK = 256          # 2048 packets of PID 500
OTHER_PIDS = [256, 257, 258, 259, 1000, 1001, 4000, 0x1FFF]   # PES, and null packets


def _tsgen(args):
    r = subprocess.run([TSGEN, '-o', '-'] + args, stdout=subprocess.PIPE, check=True)
    return r.stdout


def _packets(data):
    return [data[i:i + PACKET] for i in range(0, len(data), PACKET)]


def sections_block(dvr=True):
    """256 sections on PID 500 and, with `dvr`, as many DVR packets on PID
    271 between them: the stream of the program benchmark."""
    return _tsgen(['-n', str(SECTIONS_PER_BLOCK), '--sizes', '1316',
                   '--dvr-packets', str(SECTIONS_PER_BLOCK if dvr else 0)])


def _pes_packets(pid, count):
    """`count` packets of one elementary stream: a PES header in every 16th
    packet (a unit start), payload bytes after it."""
    out = []
    for k in range(count):
        start = k % 16 == 0
        head = bytes([0x47, (0x40 if start else 0) | (pid >> 8), pid & 0xFF, 0x10 | (k & 15)])
        body = bytes(((k * 31 + j) & 0xFF) for j in range(184))
        if start:
            body = bytes([0, 0, 1, 0xE0, 0, 0, 0x80, 0, 0]) + body[9:]
        out.append(head + body)
    return out


def mixed_block():
    """The demultiplexer's workload: the MPE packets of sections_block()
    as one packet in ten, the other nine spread over eight other PIDs
    (seven elementary streams and null packets)."""
    mpe = _packets(sections_block(dvr=False))
    assert len(mpe) == 8 * SECTIONS_PER_BLOCK
    others_total = 9 * len(mpe)
    per_pid = others_total // len(OTHER_PIDS)
    assert per_pid % 16 == 0 and per_pid * len(OTHER_PIDS) == others_total
    streams = []
    for pid in OTHER_PIDS:
        if pid == 0x1FFF:
            streams.append([bytes([0x47, 0x1F, 0xFF, 0x10]) + b'\xff' * 184] * per_pid)
        else:
            streams.append(_pes_packets(pid, per_pid))
    out = []
    k = 0
    for i, p in enumerate(mpe):
        out.append(p)
        for _ in range(9):
            s = streams[k % len(streams)]
            out.append(s[k // len(streams)])
            k += 1
    return b''.join(out)


def write(path, block, copies, packet_size=PACKET):
    """`copies` of `block`; with 204-byte packets, 16 parity bytes after
    each packet (zeros: a receiver drops them unchecked)."""
    if packet_size == 204:
        block = b''.join(p + bytes(16) for p in _packets(block))
    with open(path, 'wb') as f:
        for _ in range(copies):
            f.write(block)
    return os.path.getsize(path)


def sections_in(block):
    """MPE sections of PID 500 in one block."""
    return SECTIONS_PER_BLOCK
