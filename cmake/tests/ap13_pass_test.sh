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
# The line's three lots, one configuration each: lot, configuration, its ports, the drives' count.
lots=("LOT0001 E13_QV4752AA_MLC_16G 1-4" "LOT0002 E13_QV4752BA_MLC_16G 5-8" "LOT0003 E13_QV4764_SLC_4G 9-16")
worlds=(line16_e13 line16_e13_lot2 line16_e13_lot3)
for i in 0 1 2; do
  read -r lot config range <<<"${lots[$i]}"
  first=${range%-*} last=${range#*-} n=$((${range#*-} - ${range%-*} + 1))
  # The lot's report, from its heading to the next one.
  awk -v h="== Production pass of $config on $work/worlds/${worlds[$i]}.json" \
    '$0 == h { on = 1; print; next } /^== / { on = 0 } on' "$scratch/out" >"$scratch/lot$i"
  [ -s "$scratch/lot$i" ] || { fail "$lot: no report of $config on ${worlds[$i]}.json"; continue; }
  grep -qx "Passed ports ($n): $(seq -s ' ' "$first" "$last")" "$scratch/lot$i" || fail "$lot: its ports did not all pass"
  grep -qx "Failed ports (0): none" "$scratch/lot$i" || fail "$lot: failed ports"
  grep -qx "Volumes: fsck.fat -n passed on all $n drives" "$scratch/lot$i" || fail "$lot: the volume line"
  # Every lot starts the counters again.
  grep -qx "Counters: Pass Num=$n Fail Num=0 ($work/information.ini)" "$scratch/lot$i" || fail "$lot: the counters"
  # The handler's view: code 00 on every port, those of other lots being empty and off.
  ack="START_TEST_ACK  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
  ports=$(for p in $(seq 1 16); do [ "$p" -ge "$first" ] && [ "$p" -le "$last" ] && echo -n " 1" || echo -n " 0"; done)
  transcript="$state/com1-handler.${worlds[$i]}.txt"
  grep -q "> START_TEST$ports\$" "$transcript" || fail "$lot: START_TEST in $transcript: $(grep '> START_TEST' "$transcript")"
  grep -q "< $ack\$" "$transcript" || fail "$lot: no all-pass acknowledgement: $(grep ACK "$transcript")"
  # The lot summary of the handler's @LOT and its copy: the lot's drives passed, no failure line.
  summary=$(ls "$work"/SUM/${lot}_*.txt 2>/dev/null | head -1)
  if [ -z "$summary" ]; then
    fail "$lot: no lot summary"
    continue
  fi
  grep -qx "Lot summary: $summary" "$scratch/lot$i" || fail "$lot: the report does not name the lot summary"
  cmp -s "$summary" "$work/summary/$(basename "$summary")" || fail "$lot: the summary's copy differs"
  tr -d '\r' <"$summary" >"$scratch/summary"
  grep -qx "Database : $config" "$scratch/summary" || fail "$lot: summary database: $(grep Database "$scratch/summary")"
  grep -qx "Total : $n     Pass : $n     Fail : 0" "$scratch/summary" || fail "$lot: summary totals: $(grep Total "$scratch/summary")"
  grep -qx "SUB_LOT : $lot" "$scratch/summary" || fail "$lot: summary sub-lot: $(grep SUB_LOT "$scratch/summary")"
  tail -n 2 "$scratch/summary" | head -1 | grep -qx '=\{76\}' || fail "$lot: summary: a failure line after the totals"
done
# The pass over the three lots.
sed -n '/^== The pass, 3 lots on the line:$/,$p' "$scratch/out" >"$scratch/pass"
grep -qx "Passed ports (16): $all" "$scratch/pass" || fail "the pass does not pass all 16 ports"
grep -qx "Failed ports (0): none" "$scratch/pass" || fail "the pass lists failed ports"
grep -qx "Snapshot: $picture (control dump: $picture.txt)" "$scratch/out" || fail "the report does not name the picture"
grep -qxF "Daily log: $(ls "$work"/log/20??-??-??-log.txt 2>/dev/null | head -1) (16 lines, 16 passed, 16 different serials)" \
  "$scratch/lot2" || fail "the daily log line after the last lot"

tr -d '\r' <"$work/information.ini" >"$scratch/info"
grep -qx "Pass Num=8" "$scratch/info" || fail "Pass Num: $(grep 'Pass Num' "$scratch/info")"
grep -qx "Fail Num=0" "$scratch/info" || fail "Fail Num: $(grep 'Fail Num' "$scratch/info")"

# The picture was taken after the last lot: its end time is shown and the pass count is its 8.
if [ -s "$picture.txt" ]; then
  awk -F'\t' '$1 == 1141 { exit($9 == "" ? 1 : 0) }' "$picture.txt" || fail "the picture shows no end time"
  awk -F'\t' '$1 == 1073 { exit($9 == "8" ? 0 : 1) }' "$picture.txt" || fail "the picture's Pass# is not 8"
else
  fail "no picture"
fi

# Each drive's FAT volume under fsck.fat -n.
check_pass_volumes "$state" 16

# Every drive's serial as its parameter block holds it (info sector and serial field of its chip's
# layout): 16 different serials, the consecutive ones that mode 2 hands out from the tool's serial
# start with the production line over its first three characters, lot after lot; the daily log
# names each drive's own serial beside its port. The line holds four drives of each chip id.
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
chips = sorted(int(d["chipId"], 16) for _, d in ports(doc))
if chips != sorted(list(LAYOUTS) * 4):
    print("the line's chip ids: %s" % [hex(c) for c in chips])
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
# Each lot's drives and its summary's serial range: the lot's first serial (the serial start its
# DOWNLOADINI took) and the last serial handed out.
for lot, first, last in (("LOT0001", 1, 4), ("LOT0002", 5, 8), ("LOT0003", 9, 16)):
    mine = want[first - 1:last]
    if sorted(got.get(p, "?") for p in range(first, last + 1)) != sorted(mine):
        print("%s: serials %s, not %s" % (lot, [got.get(p) for p in range(first, last + 1)], mine))
    summaries = glob.glob(os.path.join(work, "SUM", lot + "_*.txt"))
    if summaries:
        text = open(summaries[0], encoding="latin-1").read().replace("\r\n", "\n")
        # The line's prefix is the tool's: the first lot starts from the fresh folder's serial start.
        for label, serial in (("Start", start if first == 1 else mine[0]), ("End", mine[-1])):
            if "Serial Number (%s) : %s\n" % (label, serial) not in text:
                print("%s summary: no line 'Serial Number (%s) : %s'" % (lot, label, serial))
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
