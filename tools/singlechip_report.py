#!/usr/bin/env python3
"""Report of one run of the single-chip production tool on an emulated line.

    singlechip_report.py <working folder> <world file> <program seconds> <snapshot>

Reads what the run left: the tiles in the snapshot's control dump (each port's "Size: ... MB" or
"Error Code: ..."), the Time boxes, the counters and next serial number in the configuration that
current_config.txt names, the run's log, and each drive's LBA store, whose FAT volume it checks with
`fsck.fat -n` and lists with `mdir` when mtools is there. Exit status 0 when the run ended, every
port passed and no volume was found damaged, 1 otherwise.
"""
import glob
import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pass_report import check_volume, dialog_times, volume_of  # noqa: E402

OVERLAY_FIRST = 1124  # the text over port 1's tile; port n's is OVERLAY_FIRST + n - 1


def dump_texts(dump):
    texts = {}
    try:
        with open(dump, encoding="latin-1") as f:
            for line in f:
                fields = line.rstrip("\n").split("\t")
                if len(fields) >= 9 and fields[0].isdigit():
                    texts[int(fields[0])] = fields[8]
    except OSError:
        return None
    return texts


def config_values(path, tags):
    """The value line of each tag: the first line after it that is not a comment."""
    values = {}
    try:
        with open(path, encoding="latin-1") as f:
            lines = [l.rstrip("\r\n") for l in f]
    except OSError:
        return values
    for i, line in enumerate(lines):
        if line in tags:
            for value in lines[i + 1:]:
                if not value.startswith("//"):
                    values[line] = value
                    break
    return values


def main():
    if len(sys.argv) != 5:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    work, world, program_seconds, snapshot = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4]
    try:
        with open(world) as f:
            doc = json.load(f)
    except (OSError, ValueError) as e:
        print("Report: the world %s cannot be read: %s" % (world, e))
        return 1
    state = os.path.join(os.path.dirname(os.path.abspath(world)), doc["stateDir"]) if "stateDir" in doc \
        else world + ".state"
    try:
        with open(os.path.join(work, "current_config.txt"), encoding="latin-1") as f:
            config = f.readline().strip()
    except OSError:
        config = "?"
    print("== Single-chip run of %s on %s" % (config, world))
    status = 0
    texts = dump_texts(snapshot + ".txt")
    if texts is None or not texts.get(1141, "").strip():
        print("The run did not end: no End Time in %s.txt" % snapshot)
        status = 1
    if texts is not None:
        passed, failed, empty = [], [], []
        for port in range(1, 17):
            # The dump writes line breaks as \r and \n.
            text = " ".join(texts.get(OVERLAY_FIRST + port - 1, "").replace("\\r", " ").replace("\\n", " ").split())
            if "Error Code:" in text:
                failed.append("%d (%s)" % (port, text[text.index("Error Code:"):]))
            elif "Size:" in text:
                passed.append("%d (%s)" % (port, text[text.index("Size:"):]))
            else:
                empty.append(str(port))
        print("Passed ports (%d): %s" % (len(passed), ", ".join(passed) or "none"))
        print("Failed ports (%d): %s" % (len(failed), ", ".join(failed) or "none"))
        if empty:
            print("Ports without a result: %s" % " ".join(empty))
        if failed or empty:
            status = 1
        times = dialog_times(snapshot + ".txt")
        if times:
            speed = doc.get("system", {}).get("clock", {}).get("speed", 1)
            pace = " (the line's clock, %g times faster than real time)" % speed if speed != 1 else ""
            print("Tool's run time: %s to %s, %s%s" % (times + (pace,)))
    print("Program time: %.1f s" % program_seconds)
    cfg = os.path.join(work, config + ".cfg")
    values = config_values(cfg, ("[TAGNAME_PASS]", "[TAGNAME_FAIL]", "[TAGNAME_SN]"))
    print("Counters: pass %s, fail %s; next serial number %s (%s)"
          % (values.get("[TAGNAME_PASS]", "?"), values.get("[TAGNAME_FAIL]", "?"), values.get("[TAGNAME_SN]", "?"), cfg))

    fsck = shutil.which("fsck.fat")
    mdir = shutil.which("mdir")
    images = sorted(glob.glob(os.path.join(state, "*", "media.img")))
    if not fsck:
        print("fsck.fat is not installed (dosfstools): the volumes are not checked")
    for image in images:
        drive = os.path.basename(os.path.dirname(image))
        verdict = check_volume(fsck, image) if fsck else "not checked"
        listing = ""
        if verdict == "ok" and mdir:
            start, _ = volume_of(image)
            run = subprocess.run([mdir, "-i", "%s@@%d" % (image, start * 512), "::"], capture_output=True, text=True,
                                 env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
            listing = "; mdir: " + (run.stdout.strip().splitlines() or ["(nothing)"])[-1].strip() \
                if run.returncode == 0 else "; mdir failed: " + run.stderr.strip()
        print("%s: %s%s" % (drive, verdict, listing))
        if verdict not in ("ok", "not checked"):
            status = 1
    logs = sorted(glob.glob(os.path.join(work, "*.LOG")))
    for log in logs:
        print("== Log %s" % log)
        with open(log, encoding="latin-1") as f:
            sys.stdout.write(f.read().replace("\r\n", "\n"))
    if not logs:
        print("No log in %s" % work)
    if os.path.exists(snapshot):
        print("Picture: %s (control dump: %s.txt)" % (snapshot, snapshot))
    return status


if __name__ == "__main__":
    sys.exit(main())
