#!/usr/bin/env bash
# One production pass of edition 1.3 on its emulated 16-port line, the first that `./run.sh ap13` runs
# (cmake/run-ap13.sh, headless, a fresh copy of install/edition13/), judged from outside: the
# report, the handler's acknowledgement, the counters, the daily log, the lot summary and its copy,
# `fsck.fat -n` on every drive's volume, and every drive's serial read from its parameter block.
#   ap13_pass_test.sh <source folder> <build folder>
set -uo pipefail
src=$1
source "$(dirname "$0")/skip.sh"
source "$(dirname "$0")/pass_volumes.sh"
begin_ap13_pass_test "$2"
picture="$scratch/pass13.png"
(cd "$scratch" && QV_BUILD_DIR="$scratch/build" QV_SNAPSHOT="$picture" QV_PASS_LIMIT=420 QV_PASSES=1 "$src/cmake/run-ap13.sh") \
  >"$scratch/out" 2>"$scratch/err"
status=$?
echo "--- report"
cat "$scratch/out"
[ "$status" -eq 0 ] || fail "exit $status: $(tail -5 "$scratch/err")"

work="$scratch/build/pass13"
state="$work/worlds/line16_e13.json.state"
all=$(seq -s ' ' 1 16)
grep -qx "Passed ports (16): $all" "$scratch/out" || fail "the report does not pass all 16 ports"
grep -qx "Failed ports (0): none" "$scratch/out" || fail "the report lists failed ports"
grep -qx "Volumes: fsck.fat -n passed on all 16 drives" "$scratch/out" || fail "the report's volume line"
grep -qx "Counters: Pass Num=16 Fail Num=0 ($work/information.ini)" "$scratch/out" || fail "the report's counters"
grep -qx "Snapshot: $picture (control dump: $picture.txt)" "$scratch/out" || fail "the report does not name the picture"
grep -qxF "Daily log: $(ls "$work"/log/20??-??-??-log.txt 2>/dev/null | head -1) (16 lines, 16 passed, 16 different serials)" \
  "$scratch/out" || fail "the report's daily log line"

# The handler's view: every port's code 00.
ack="START_TEST_ACK  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
grep -q "< $ack\$" "$state/com1-handler.txt" || fail "no all-pass acknowledgement: $(grep ACK "$state/com1-handler.txt")"

tr -d '\r' <"$work/information.ini" >"$scratch/info"
grep -qx "Pass Num=16" "$scratch/info" || fail "Pass Num: $(grep 'Pass Num' "$scratch/info")"
grep -qx "Fail Num=0" "$scratch/info" || fail "Fail Num: $(grep 'Fail Num' "$scratch/info")"

# The lot summary of the handler's @LOT (sub-lot LOT0001) and its copy: 16 passed, no failure line.
summary=$(ls "$work"/SUM/LOT0001_*.txt 2>/dev/null | head -1)
if [ -z "$summary" ]; then
  fail "no lot summary"
else
  grep -qx "Lot summary: $summary" "$scratch/out" || fail "the report does not name the lot summary"
  cmp -s "$summary" "$work/summary/$(basename "$summary")" || fail "the summary's copy differs"
  tr -d '\r' <"$summary" >"$scratch/summary"
  grep -qx "Total : 16     Pass : 16     Fail : 0" "$scratch/summary" || fail "summary totals: $(grep Total "$scratch/summary")"
  grep -qx "SUB_LOT : LOT0001" "$scratch/summary" || fail "summary sub-lot: $(grep SUB_LOT "$scratch/summary")"
  tail -n 2 "$scratch/summary" | head -1 | grep -qx '=\{76\}' || fail "summary: a failure line after the totals"
fi

# The picture was taken after the pass: its end time is shown and the pass count is 16.
if [ -s "$picture.txt" ]; then
  awk -F'\t' '$1 == 1141 { exit($9 == "" ? 1 : 0) }' "$picture.txt" || fail "the picture shows no end time"
  awk -F'\t' '$1 == 1073 { exit($9 == "16" ? 0 : 1) }' "$picture.txt" || fail "the picture's Pass# is not 16"
else
  fail "no picture"
fi

# Each drive's FAT volume under fsck.fat -n.
check_pass_volumes "$state" 16

# Every drive's serial as its parameter block holds it (info sector and serial field of its chip's
# layout): 16 different serials, the consecutive ones that mode 2 hands out from the tool's serial
# start with the production line over its first three characters; the daily log names each
# drive's own serial beside its port.
serials=$(python3 - "$work" "$state" "$work/worlds/line16_e13.json" "$src/install/edition13" <<'EOF'
import glob, json, os, re, sys
work, state, world, fresh = sys.argv[1:5]
# chip id: (info sector, offset of the 25-byte serial field, tag)
LAYOUTS = {0x31850801: (16, 18, b"\x03\xfc"), 0x31851109: (16, 34, b"\x06\xf9"),
           0x34170100: (1, 18, b"\x05\xfa"), 0x34170200: (1, 18, b"\x05\xfa")}
def ports(doc):
    """(port number on the line, drive) in the order of the hubs' drive ports."""
    n = 0
    for hub in doc["hubs"]:
        for slot in hub.get("ports") if isinstance(hub.get("ports"), list) else []:
            if isinstance(slot.get("drive"), dict):
                n += 1
                yield n, slot["drive"]
def value(path, key):
    for line in open(path, encoding="latin-1"):
        if line.rstrip("\r\n").startswith(key + "="):
            return line.rstrip("\r\n")[len(key) + 1:]
def increment(serial):
    s = list(serial.upper().rjust(24, "0")[-24:])
    for i in range(23, -1, -1):
        if s[i] == "9":
            s[i] = "A"
            break
        if s[i] == "F":
            s[i] = "0"
            continue
        s[i] = chr(ord(s[i]) + 1)
        break
    return "".join(s)
doc = json.load(open(world))
got = {}
for port, d in ports(doc):
    sector, at, tag = LAYOUTS[int(d["chipId"], 16)]
    try:
        block = open(os.path.join(state, d["id"], "info", "%03d.bin" % sector), "rb").read()
    except OSError:
        print("%s: no parameter block" % d["id"])
        continue
    if block[0:2] != tag:
        print("%s: parameter block tag %s" % (d["id"], block[0:2].hex()))
    got[port] = block[at:at + 25].split(b"\0")[0].decode("latin-1")
# The serial start and the line as the fresh working folder gives them.
start = value(os.path.join(fresh, "information.ini"), "SNStart")
line = value(os.path.join(fresh, "default.ini"), "ProductLine")
want, serial = [], start
for _ in range(16):
    serial = line[:3] + serial[3:]
    want.append(serial)
    serial = increment(serial)
if len(set(got.values())) != len(got) or len(got) != 16:
    print("serials not 16 different ones: %s" % got)
elif sorted(got.values()) != sorted(want):
    print("serials %s, not the sequence %s" % (sorted(got.values()), sorted(want)))
# The lot summary's serial range: the lot's first serial (the serial start DOWNLOADINI took) and the
# last serial handed out.
summaries = glob.glob(os.path.join(work, "SUM", "LOT0001_*.txt"))
if summaries:
    text = open(summaries[0], encoding="latin-1").read().replace("\r\n", "\n")
    for label, serial in (("Start", start), ("End", want[-1])):
        if "Serial Number (%s) : %s\n" % (label, serial) not in text:
            print("lot summary: no line 'Serial Number (%s) : %s'" % (label, serial))
logs = glob.glob(os.path.join(work, "log", "20??-??-??-log.txt"))
if len(logs) != 1:
    print("daily logs: %s" % logs)
else:
    lines = [l.rstrip("\r\n") for l in open(logs[0], encoding="latin-1") if l.strip()]
    expected = sorted("%s,%d,P" % (got.get(p, "?"), p) for p in range(1, 17))
    if sorted(lines) != expected:
        print("daily log %s, expected %s" % (lines, expected))
EOF
)
[ -z "$serials" ] || fail "serials: $serials"

[ "$failures" -eq 0 ] && echo "edition 1.3 production pass: all checks passed"
exit $((failures > 0))
