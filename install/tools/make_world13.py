#!/usr/bin/env python3
"""Writes worlds/line16_e13.json: the 16 drives of line16.json for edition 1.3, bare (without the
defect-table marks of an earlier format), powered through a hub power board on COM2 (hub-control
mode 2, one output per drive port) and driven by an automatic handler on COM1 that speaks edition
1.3's command set: a session, a lot, DOWNLOADINI, START_TEST of all 16 ports, QUERY_LLF_RESULTS and
END_SESSION."""

import json
import os

from qvinstall import INSTALL

LOT = "@LOT:OP01|LOT0001|SYS01|H01|"


def main():
    worlds = os.path.join(INSTALL, "worlds")
    with open(os.path.join(worlds, "line16.json")) as f:
        world = json.load(f)
    outputs = []
    for index, hub in enumerate(world["hubs"]):
        ports = hub.get("ports")
        if isinstance(ports, list):
            outputs += [{"hub": index, "port": p + 1} for p, slot in enumerate(ports) if slot.get("drive")]
            # Bare drives: edition 1.3's low-level format refuses flash that still carries the
            # defect-table marks of an earlier format (its marked-block check).
            for slot in ports:
                if isinstance(slot.get("drive"), dict):
                    slot["drive"]["factoryMarks"] = False
    world["comment"] = (
        "The 16 drives of line16.json for edition 1.3 of the tool, bare (no defect-table marks). Their power comes from the hub power "
        "board on COM2 (hub-control mode 2, one output per drive port), which the tool finds by its probe "
        "and switches off at opening. The automatic handler on COM1 opens a session once the tool listens, "
        "starts a lot, has the configuration folder's .cfg loaded, starts all 16 ports and waits for their "
        "codes, asks for them again and ends the session, which switches the ports off. The lot summary "
        "goes into the SUM and summary folders of the working folder.")
    world["serial"] = {"ports": [
        {"com": 1, "peer": "handler", "script": [
            {"send": "INIT_SESSION_VALUE 0", "until": "INIT_SESSION_VALUE_ACK", "everyMs": 500, "timeoutMs": 120000},
            {"send": "BEGIN_SESSION 1"}, {"expect": "BEGIN_SESSION_ACK"},
            {"send": "LOCK"}, {"expect": "LOCK_ACK"},
            {"send": LOT}, {"expect": LOT},
            {"send": "DOWNLOADINI"}, {"expect": "DOWNLOADINI_OK", "timeoutMs": 60000},
            {"send": "START_TEST" + " 1" * 16}, {"expectPrefix": "START_TEST_ACK ", "timeoutMs": 1800000},
            {"send": "QUERY_LLF_RESULTS"}, {"expect": "QUERY_LLF_RESULTS_ACK "},
            {"send": "END_SESSION 1"}, {"expect": "END_SESSION_ACK", "timeoutMs": 60000},
            {"send": "UNLOCK"}, {"expect": "UNLOCK_ACK"},
        ]},
        {"com": 2, "peer": "powerBoard", "hubCtrlMode": 2, "delayMs": 0, "outputs": outputs},
    ]}
    text = json.dumps(world, indent=2) + "\n"
    with open(os.path.join(worlds, "line16_e13.json"), "w", newline="\n") as f:
        f.write(text)


if __name__ == "__main__":
    main()
