#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Reads a sniffer's JSON Lines back with Python's json and compares them with
the same run's text output, field by field.

    formats_check.py sections TEXT JSON
    formats_check.py dvr TEXT JSON

Prints one summary line, "sections 12 too_short 1 overflow 0 lost_datagram 0"
(or "reads 40 pids 271"), and exits 1 with the differences on standard error
when the two disagree.
"""

import json
import sys

FIELDS = ["table_id", "section_syntax_indicator", "private_indicator", "reserved_1",
          "section_length", "MAC_address_6", "MAC_address_5", "reserved_2",
          "payload_scrambling_control", "address_scrambling_control", "LLC_SNAP_flag",
          "current_next_indicator", "section_number", "last_section_number",
          "MAC_address_4", "MAC_address_3", "MAC_address_2", "MAC_address_1", "CRC"]
# The text shows these in hex.
HEX = {"table_id", "MAC_address_6", "MAC_address_5", "MAC_address_4", "MAC_address_3",
       "MAC_address_2", "MAC_address_1"}


def text_sections(text):
    """[(fields, dumped bytes)] of the text format."""
    out = []
    for line in text.splitlines():
        if line == "Datagram Section (MPE):":
            out.append(({}, bytearray()))
        elif line.split(":")[0].strip() in FIELDS:
            key, value = line.strip().split(": ", 1)
            out[-1][0][key] = int(value, 16) if key in HEX else int(value)
        else:
            # "  0000  45 00 ..  ...  ascii": the hex columns
            for word in line[8:8 + 49].split():
                out[-1][1].append(int(word, 16))
    return out


def main():
    mode, text_file, json_file = sys.argv[1:4]
    text = open(text_file).read()
    records = [json.loads(line) for line in open(json_file)]
    problems = []
    if mode == "dvr":
        reads = [r for r in records if r["type"] == "read"]
        lengths = [int(l) for l in text.splitlines()]
        if [r["length"] for r in reads] != lengths:
            problems.append("the lengths differ from the text's")
        for r in reads:
            if len(bytes.fromhex(r["data"])) != r["length"]:
                problems.append("data of %d bytes for length %d" % (len(r["data"]) // 2,
                                                                    r["length"]))
            if r["length"] >= 3 and ((bytes.fromhex(r["data"][:6])[1] & 0x1F) << 8
                                     | bytes.fromhex(r["data"][:6])[2]) != r["pid"]:
                problems.append("pid %d is not the packet's" % r["pid"])
        print("reads %d pids %s" % (len(reads), ",".join(sorted({str(r["pid"]) for r in reads}))))
    else:
        sections = [r for r in records if r["type"] == "section"]
        dumped = text_sections(text)
        if len(sections) != len(dumped):
            problems.append("%d sections in JSON, %d in the text" % (len(sections), len(dumped)))
        for i, (j, (fields, shown)) in enumerate(zip(sections, dumped)):
            for name in FIELDS:
                if j.get(name) != fields.get(name):
                    problems.append("section %d: %s is %r in JSON, %r in the text"
                                    % (i, name, j.get(name), fields.get(name)))
            mac = ":".join("%02x" % fields["MAC_address_%d" % k] for k in range(1, 7))
            if j["MAC"] != mac:
                problems.append("section %d: MAC %s, the text's %s" % (i, j["MAC"], mac))
            payload = bytes.fromhex(j["payload"])
            if payload and payload != bytes(shown):
                problems.append("section %d: the payload is not the text's hex dump" % i)
            if not payload and len(shown) != j["length"]:
                problems.append("section %d: no payload, but the text dumped %d of %d bytes"
                                % (i, len(shown), j["length"]))
            if j["length"] != fields["section_length"] + 3:
                problems.append("section %d: length %d" % (i, j["length"]))
        counts = {t: sum(1 for r in records if r["type"] == t)
                  for t in ("too_short", "overflow", "lost_datagram")}
        print("sections %d too_short %d overflow %d lost_datagram %d"
              % (len(sections), counts["too_short"], counts["overflow"], counts["lost_datagram"]))
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
