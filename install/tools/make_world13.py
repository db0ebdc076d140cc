#!/usr/bin/env python3
"""Writes edition 1.3's sample line: worlds/line16_e13.json and one world per further lot on the same
16 drives (worlds/line16_e13_lot2.json, worlds/line16_e13_lot3.json, which keep their state in
line16_e13.json's state folder).

The line holds the drives of edition 1.3's four chip ids, bare (without the defect-table marks of an
earlier format), on the hubs of line16.json: ports 1-4 chip 0x34170100 and ports 5-8 chip 0x34170200
with HX27G16G8T2A flash, ports 9-12 chip 0x31850801 and ports 13-16 chip 0x31851109 with
QV29F4G08SLA flash. They are powered through a hub power board on COM2 (hub-control mode 2, one
output per drive port) and driven by an automatic handler on COM1 that speaks edition 1.3's command
set: a session, a lot, DOWNLOADINI, START_TEST of the lot's ports, QUERY_LLF_RESULTS and END_SESSION.

One run of the tool takes one configuration, and the configuration's controller type fits one
platform (0x3185: QV4764 or QV4769; 0x3417: QV4752AA, QV4752BA or QV4739), its code bank one platform
folder, and its variant one 0x3417 chip: so the line runs one lot per configuration, each a session
of its own after the handler has put that configuration into the tool's configuration folder."""

import json
import os

from qvinstall import INSTALL

# (world file, lot, configuration, first port, last port)
LOTS = [
    ("line16_e13.json", "LOT0001", "E13_QV4752AA_MLC_16G", 1, 4),
    ("line16_e13_lot2.json", "LOT0002", "E13_QV4752BA_MLC_16G", 5, 8),
    ("line16_e13_lot3.json", "LOT0003", "E13_QV4764_SLC_4G", 9, 16),
]

# Per tool port 1-16: (chip id, flash part).
CHIPS = [("0x34170100", "HX27G16G8T2A")] * 4 + [("0x34170200", "HX27G16G8T2A")] * 4 + \
        [("0x31850801", "QV29F4G08SLA")] * 4 + [("0x31851109", "QV29F4G08SLA")] * 4


def handler_script(lot, first, last):
    ports = " ".join("1" if first <= p <= last else "0" for p in range(1, 17))
    return [
        {"send": "INIT_SESSION_VALUE 0", "until": "INIT_SESSION_VALUE_ACK", "everyMs": 500, "timeoutMs": 120000},
        {"send": "BEGIN_SESSION 1"}, {"expect": "BEGIN_SESSION_ACK"},
        {"send": "LOCK"}, {"expect": "LOCK_ACK"},
        {"send": f"@LOT:OP01|{lot}|SYS01|H01|"}, {"expect": f"@LOT:OP01|{lot}|SYS01|H01|"},
        {"send": "DOWNLOADINI"}, {"expect": "DOWNLOADINI_OK", "timeoutMs": 60000},
        {"send": "START_TEST " + ports}, {"expectPrefix": "START_TEST_ACK ", "timeoutMs": 1800000},
        {"send": "QUERY_LLF_RESULTS"}, {"expect": "QUERY_LLF_RESULTS_ACK "},
        {"send": "END_SESSION 1"}, {"expect": "END_SESSION_ACK", "timeoutMs": 60000},
        {"send": "UNLOCK"}, {"expect": "UNLOCK_ACK"},
    ]


def main():
    worlds = os.path.join(INSTALL, "worlds")
    with open(os.path.join(worlds, "line16.json")) as f:
        world = json.load(f)
    outputs = []
    port = 0
    for index, hub in enumerate(world["hubs"]):
        ports = hub.get("ports")
        if not isinstance(ports, list):
            continue
        for p, slot in enumerate(ports):
            drive = slot.get("drive")
            if not isinstance(drive, dict):
                continue
            outputs.append({"hub": index, "port": p + 1})
            drive["chipId"], drive["flashPart"] = CHIPS[port]
            # Bare drives: edition 1.3's low-level format refuses flash that still carries the
            # defect-table marks of an earlier format (its marked-block check).
            drive["factoryMarks"] = False
            port += 1
    for name, lot, config, first, last in LOTS:
        doc = dict(world)
        doc["comment"] = (
            f"Edition 1.3's sample line, lot {lot}: the configuration {config} on ports {first}-{last}. The 16 drives "
            "of the tool's four chip ids, bare (no defect-table marks): ports 1-4 0x34170100 and 5-8 0x34170200 "
            "with HX27G16G8T2A, ports 9-12 0x31850801 and 13-16 0x31851109 with QV29F4G08SLA. Their power comes "
            "from the hub power board on COM2 (hub-control mode 2, one output per drive port), which the tool "
            "finds by its probe and switches off at opening. The automatic handler on COM1 opens a session once "
            "the tool listens, starts the lot, has the configuration folder's .cfg loaded, starts the lot's "
            "ports and waits for their codes, asks for them again and ends the session, which switches the "
            "ports off. The lot summary goes into the SUM and summary folders of the working folder.")
        # A quarter of line16.json's speed: the board's handshake gives each step 1000 ms and the
        # link's reader paces itself with 500 ms read waits, so at 20 times real time a step had
        # 25-50 ms of real time for three or four thread wake-ups, which a loaded host misses.
        doc["system"] = json.loads(json.dumps(world["system"]))
        doc["system"]["clock"]["speed"] = 5
        if name != LOTS[0][0]:
            doc["stateDir"] = LOTS[0][0] + ".state"
        doc["serial"] = {"ports": [
            {"com": 1, "peer": "handler", "script": handler_script(lot, first, last)},
            {"com": 2, "peer": "powerBoard", "hubCtrlMode": 2, "delayMs": 0, "outputs": outputs},
        ]}
        with open(os.path.join(worlds, name), "w", newline="\n") as f:
            f.write(json.dumps(doc, indent=2) + "\n")


if __name__ == "__main__":
    main()
