#!/usr/bin/env python3
"""Short report of one production pass on an emulated line.

    pass_report.py [--edition13] <working folder> <world file> <program seconds> [<snapshot>]

Reads what the pass left: the automatic handler's transcript (its START_TEST_ACK carries every
port's result code), information.ini, the production log, the lot summary on the world's drive D:,
and each drive's LBA store, whose FAT volume it checks with `fsck.fat -n`. Exit status 0 when the
pass ended and no volume was found damaged, 1 otherwise. With --edition13 the counters are edition
1.3's ("Pass Num", "Fail Num"), the log is the daily result log (its lines and their serials are
counted), the lot summary is in the working folder's SUM folder, and only the ports that START_TEST
named (the lot's) and their drives are reported.
"""
import concurrent.futures
import glob
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile


def ini_value(path, key):
    try:
        with open(path, encoding="latin-1") as f:
            for line in f:
                line = line.rstrip("\r\n")
                if line.startswith(key + "="):
                    return line[len(key) + 1:]
    except OSError:
        pass
    return "?"


def hex_value(text):
    """A handler argument: a hexadecimal number with an optional 0x, 0 when it is none."""
    try:
        return int(text, 16)
    except ValueError:
        return 0


def last_ack(transcript):
    """(seconds of START_TEST, seconds of its acknowledgement, codes, the ports START_TEST named) of the
    last pass, or None."""
    sent = None
    named = []
    found = None
    try:
        with open(transcript, encoding="latin-1") as f:
            for line in f:
                parts = line.rstrip("\n").split(" ", 2)
                if len(parts) < 3:
                    continue
                seconds, direction, text = float(parts[0]), parts[1], parts[2]
                if direction == ">" and text.startswith("START_TEST"):
                    sent = seconds
                    named = [i + 1 for i, v in enumerate(text.split()[1:17]) if hex_value(v) != 0]
                elif direction == "<" and text.startswith("START_TEST_ACK") and sent is not None:
                    found = (sent, seconds, [int(c) for c in text.split()[1:]], named)
    except OSError:
        return None
    return found


def drive_ids(doc):
    """The drive ids of the world by tool port, in the order of the hubs' drive ports."""
    ids = {}
    for hub in doc.get("hubs", []):
        for slot in hub.get("ports") if isinstance(hub.get("ports"), list) else []:
            if isinstance(slot, dict) and isinstance(slot.get("drive"), dict):
                ids[len(ids) + 1] = slot["drive"].get("id")
    return ids


def volume_of(image):
    """(first sector, sector count) of the FAT volume: the first MBR partition, else the whole store."""
    with open(image, "rb") as f:
        sector = f.read(512)
    size = os.path.getsize(image) // 512
    if len(sector) < 512 or sector[510:512] != b"\x55\xaa":
        return None
    # A boot sector of its own (no partition table) names its file system at 0x36 or 0x52.
    if sector[0x36:0x39] == b"FAT" or sector[0x52:0x55] == b"FAT":
        return 0, size
    start, count = struct.unpack_from("<II", sector, 446 + 8)
    if sector[446 + 4] == 0 or start == 0 or start >= size:
        return None
    return start, min(count, size - start)


def check_volume(fsck, image):
    """'ok', or what is wrong."""
    try:
        place = volume_of(image)
    except OSError as e:
        return "cannot be read: %s" % e
    if place is None:
        return "no FAT volume"
    start, count = place
    with tempfile.NamedTemporaryFile(suffix=".img") as cut:
        # The store is sparse: copy only its data extents.
        begin, end = start * 512, (start + count) * 512
        with open(image, "rb") as src:
            fd = src.fileno()
            at = begin
            while at < end:
                try:
                    data = os.lseek(fd, at, os.SEEK_DATA)
                except OSError:
                    break
                if data >= end:
                    break
                hole = min(os.lseek(fd, data, os.SEEK_HOLE), end)
                src.seek(data)
                cut.seek(data - begin)
                left = hole - data
                while left > 0:
                    block = src.read(min(left, 1 << 20))
                    if not block:
                        break
                    cut.write(block)
                    left -= len(block)
                at = hole
            cut.truncate(count * 512)
            cut.flush()
        run = subprocess.run([fsck, "-n", cut.name], capture_output=True, text=True)
        if run.returncode != 0:
            lines = (run.stdout + run.stderr).strip().splitlines()
            return "fsck.fat -n: " + (lines[-1] if lines else "exit %d" % run.returncode)
    return "ok"


def dialog_times(dump):
    """(start, end, total) as the tool's Time boxes show them in the snapshot's control dump, or None."""
    boxes = {}
    try:
        with open(dump, encoding="latin-1") as f:
            for line in f:
                fields = line.rstrip("\n").split("\t")
                if len(fields) >= 9 and fields[0] in ("1140", "1141", "1142"):
                    boxes[fields[0]] = fields[8]
    except OSError:
        return None
    return (boxes["1140"], boxes["1141"], boxes["1142"]) if len(boxes) == 3 else None


def main():
    args = sys.argv[1:]
    edition13 = bool(args) and args[0] == "--edition13"
    if edition13:
        args = args[1:]
    if len(args) < 3:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    work, world, program_seconds = args[0], args[1], float(args[2])
    snapshot = args[3] if len(args) > 3 else ""
    world_dir = os.path.dirname(os.path.abspath(world))
    try:
        with open(world) as f:
            doc = json.load(f)
    except (OSError, ValueError) as e:
        print("Pass report: the world %s cannot be read: %s" % (world, e))
        return 1
    state = os.path.join(world_dir, doc["stateDir"]) if "stateDir" in doc else world + ".state"
    config = "?"
    try:
        with open(os.path.join(work, "current_config.txt"), encoding="latin-1") as f:
            config = f.readline().strip()
    except OSError:
        pass

    if edition13:
        # The configuration the handler had the tool load, as the lot summary names it.
        summaries = sorted(glob.glob(os.path.join(work, "SUM", "*.txt")), key=os.path.getmtime)
        if summaries:
            with open(summaries[-1], encoding="latin-1") as f:
                for line in f:
                    if line.startswith("Database : "):
                        config = line[len("Database : "):].strip() or config
                        break
    print("== Production pass of %s on %s" % (config, world))
    status = 0
    ack = last_ack(os.path.join(state, "com1-handler.txt"))
    # Edition 1.3's line runs one lot at a time: the ports START_TEST named and their drives.
    lot_drives = None
    if ack is None:
        print("The pass did not end: no START_TEST_ACK from the tool in %s" % os.path.join(state, "com1-handler.txt"))
        status = 1
    else:
        sent, acked, codes, named = ack
        ports = [p for p in range(1, len(codes) + 1) if not edition13 or p in named]
        if edition13:
            ids = drive_ids(doc)
            lot_drives = {ids[p] for p in ports if p in ids}
        passed = [str(p) for p in ports if codes[p - 1] == 0]
        failed = ["%d (code %d)" % (p, codes[p - 1]) for p in ports if codes[p - 1] != 0]
        print("Passed ports (%d): %s" % (len(passed), " ".join(passed) or "none"))
        print("Failed ports (%d): %s" % (len(failed), ", ".join(failed) or "none"))
        print("Time: %.1f s from START_TEST to its acknowledgement; %.1f s from program start to end"
              % (acked - sent, program_seconds))
        times = dialog_times(snapshot + ".txt") if snapshot else None
        if times:
            speed = doc.get("system", {}).get("clock", {}).get("speed", 1)
            pace = " (the line's clock, %g times faster than real time)" % speed if speed != 1 else ""
            print("Tool's run time: %s to %s, %s%s" % (times + (pace,)))
    info = os.path.join(work, "information.ini")
    if edition13:
        print("Counters: Pass Num=%s Fail Num=%s (%s)" % (ini_value(info, "Pass Num"), ini_value(info, "Fail Num"), info))
    else:
        print("Counters: PassNum=%s FailNum=%s (%s)" % (ini_value(info, "PassNum"), ini_value(info, "FailNum"), info))

    images = sorted(glob.glob(os.path.join(state, "*", "media.img")))
    if lot_drives is not None:
        images = [i for i in images if os.path.basename(os.path.dirname(i)) in lot_drives]
    fsck = shutil.which("fsck.fat") or next((p for p in ("/usr/sbin/fsck.fat", "/sbin/fsck.fat") if os.path.exists(p)), None)
    if not images:
        print("Volumes: no drive in %s" % state)
        status = 1
    elif fsck is None:
        print("Volumes: not checked, fsck.fat is not installed (Debian package dosfstools)")
    else:
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            results = list(pool.map(lambda image: check_volume(fsck, image), images))
        bad = ["%s: %s" % (os.path.basename(os.path.dirname(i)), r) for i, r in zip(images, results) if r != "ok"]
        if bad:
            status = 1
            print("Volumes: fsck.fat -n passed on %d of %d drives; %s" % (len(images) - len(bad), len(images), "; ".join(bad)))
        else:
            print("Volumes: fsck.fat -n passed on all %d drives" % len(images))

    if edition13:
        # Edition 1.3 keeps one result line per port and run in its daily log: serial, port, P or F.
        logs = sorted(glob.glob(os.path.join(work, "log", "20??-??-??-log.txt")), key=os.path.getmtime)
        if logs:
            with open(logs[-1], encoding="latin-1") as f:
                lines = [line.rstrip("\r\n").split(",") for line in f if line.strip()]
            serials = [fields[0] for fields in lines]
            print("Daily log: %s (%d lines, %d passed, %d different serials)"
                  % (logs[-1], len(lines), sum(1 for fields in lines if fields[2:3] == ["P"]), len(set(serials))))
        else:
            print("Daily log: none written")
    else:
        logs = sorted(glob.glob(os.path.join(work, "log", "*.LOG")), key=os.path.getmtime)
        print("Log: %s" % (logs[-1] if logs else "none written"))
    d_folder = doc.get("drives", {}).get("D") or doc.get("drives", {}).get("d")
    summaries = []
    if edition13:
        summaries = sorted(glob.glob(os.path.join(work, "SUM", "*.txt")), key=os.path.getmtime)
    elif d_folder:
        summaries = sorted(glob.glob(os.path.join(os.path.normpath(os.path.join(world_dir, d_folder)), "SUM", "*.txt")), key=os.path.getmtime)
    print("Lot summary: %s" % (summaries[-1] if summaries else "none written"))
    if snapshot and os.path.exists(snapshot):
        print("Snapshot: %s (control dump: %s.txt)" % (snapshot, snapshot))
    return status


if __name__ == "__main__":
    sys.exit(main())
