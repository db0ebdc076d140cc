#!/usr/bin/env bash
# One production pass of the sample 16-port line as ./run.sh starts it (cmake/run-production.sh,
# headless), judged from outside: the report, the handler's acknowledgement, the counters, the log,
# the lot summary, the picture, and `fsck.fat -n` on every drive's volume.
#   production_pass_test.sh <source folder> <build folder>
set -uo pipefail
src=$1
build=$2
tool="$build/production/run/QV47XX_AP"
source "$(dirname "$0")/skip.sh"
source "$(dirname "$0")/pass_volumes.sh"
begin_pass_test "$tool" "QV47XX_AP"
# The build folder of the test: the program of this build, the pass in a folder of its own.
mkdir -p "$scratch/build/production/run"
ln -s "$tool" "$scratch/build/production/run/QV47XX_AP"
picture="$scratch/pass.png"
(cd "$scratch" && QV_BUILD_DIR="$scratch/build" QV_SNAPSHOT="$picture" "$src/cmake/run-production.sh") \
  >"$scratch/out" 2>"$scratch/err"
status=$?
echo "--- report"
cat "$scratch/out"
[ "$status" -eq 0 ] || fail "exit $status: $(tail -5 "$scratch/err")"

work="$scratch/build/pass"
state="$work/worlds/line16.json.state"
all=$(seq -s ' ' 1 16)
grep -qx "Passed ports (16): $all" "$scratch/out" || fail "the report does not pass all 16 ports"
grep -qx "Failed ports (0): none" "$scratch/out" || fail "the report lists failed ports"
grep -q "^Time: [0-9.]* s from START_TEST to its acknowledgement" "$scratch/out" || fail "no time in the report"
grep -q "^Tool's run time: .* Seconds (the line's clock, 20 times faster than real time)\$" "$scratch/out" ||
  fail "no run time of the tool in the report"
grep -qx "Volumes: fsck.fat -n passed on all 16 drives" "$scratch/out" || fail "the report's volume line"
grep -qx "Snapshot: $picture (control dump: $picture.txt)" "$scratch/out" || fail "the report does not name the picture"
grep -qxF "Log: $(ls "$work"/log/*.LOG 2>/dev/null | head -1)" "$scratch/out" || fail "the report does not name the log"

# The handler's view: every port's code 00 after two blanks.
ack="START_TEST_ACK  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
grep -q "< $ack\$" "$state/com1-handler.txt" || fail "no all-pass acknowledgement: $(grep ACK "$state/com1-handler.txt")"

# The counters of the fresh installation after one pass.
tr -d '\r' <"$work/information.ini" >"$scratch/info"
grep -qx "PassNum=16" "$scratch/info" || fail "PassNum: $(grep PassNum "$scratch/info")"
grep -qx "FailNum=0" "$scratch/info" || fail "FailNum: $(grep FailNum "$scratch/info")"

# The log: one LLF start line per port, in the line form "hh:mm:ss", nine blanks, the text.
log=$(ls "$work"/log/*.LOG | head -1)
for port in $(seq 16); do
  grep -qP "^\\d\\d:\\d\\d:\\d\\d {9}PORT $port LLF STRAT\\r\$" "$log" || fail "log: no LLF start of port $port"
done

# The lot summary on D: and its copy: the lot of the handler's @LOT, 16 passed.
summary=$(ls "$work"/SUM/LOT0001_*.txt 2>/dev/null | head -1)
if [ -z "$summary" ]; then
  fail "no lot summary"
else
  grep -q "^Total : 16     Pass : 16     Fail : 0"$'\r'"\$" "$summary" || fail "summary totals: $(grep Total "$summary")"
  grep -q "^SUB_Lot : LOT0001"$'\r'"\$" "$summary" || fail "summary lot number"
  cmp -s "$summary" "$work/summary/$(basename "$summary")" || fail "the summary's copy differs"
fi

# The picture was taken after the pass: its end time is shown and the pass count is 16.
if [ -s "$picture.txt" ]; then
  awk -F'\t' '$1 == 1141 { exit($9 == "" ? 1 : 0) }' "$picture.txt" || fail "the picture shows no end time"
  awk -F'\t' '$1 == 1073 { exit($9 == "16" ? 0 : 1) }' "$picture.txt" || fail "the picture's Pass# is not 16"
else
  fail "no picture"
fi

# The times the tool shows and writes all come from the line's clock, 20 times faster than real time:
# the run's Total Time is its end less its start, and longer than the real span from START_TEST to its
# acknowledgement that holds the run; the lot's start and end enclose the run; the log's steps fall
# within the run.
times=$(python3 - "$picture.txt" "$summary" "$log" "$state/com1-handler.txt" <<'EOF'
import datetime, re, sys
dump, summary, log, transcript = sys.argv[1:5]
boxes = {}
for line in open(dump, encoding="latin-1"):
    f = line.rstrip("\n").split("\t")
    if len(f) >= 9:
        boxes[f[0]] = f[8]
stamp = lambda text: datetime.datetime.strptime(text, "%Y/%m/%d %H:%M:%S")
start, end = stamp(boxes["1140"]), stamp(boxes["1141"])
total = int((end - start).total_seconds())
if boxes["1142"] != "%d Seconds" % total:
    print("Total Time %r for %s to %s" % (boxes["1142"], boxes["1140"], boxes["1141"]))
sent = acked = None
for line in open(transcript, encoding="latin-1"):
    seconds, direction, text = line.rstrip("\n").split(" ", 2)
    if direction == ">" and text.startswith("START_TEST"):
        sent = float(seconds)
    elif direction == "<" and text.startswith("START_TEST_ACK"):
        acked = float(seconds)
if sent is None or acked is None or not total > 2 * (acked - sent):
    print("Total Time %d s is no machine time: START_TEST at %s s, its acknowledgement at %s s" % (total, sent, acked))
text = open(summary, encoding="latin-1").read()
lot = dict(re.findall(r"^(Start|End) Time : (.*)\r$", text, re.M))
if not (stamp(lot["Start"]) <= start and end <= stamp(lot["End"])):
    print("the lot's %s to %s does not enclose the run's %s to %s" % (lot["Start"], lot["End"], start, end))
day = start.date()
for line in open(log, encoding="latin-1"):
    m = re.match(r"(\d\d:\d\d:\d\d) {9}", line)
    if m and day == end.date():
        at = datetime.datetime.combine(day, datetime.time.fromisoformat(m.group(1)))
        if not start <= at <= end:
            print("log line outside the run %s to %s: %r" % (start, end, line.strip()))
            break
EOF
)
[ -z "$times" ] || fail "times: $times"

# Each drive's FAT volume under fsck.fat -n.
check_pass_volumes "$state" 16

# Every drive's serial as its parameter block on the drive holds it (the info sector and the serial
# field of the block's layout for the drive's chip): 16 different serials, the ones the configuration's
# serial mode hands out from its start serial with the production line written over its first digits,
# each right-aligned in 24 digits.
serials=$(python3 - "$work" "$state" "$work/worlds/line16.json" <<'EOF'
import json, os, re, sys
work, state, world = sys.argv[1:4]
# chip id: (info sector, offset of the 25-byte serial field, tag)
LAYOUTS = {0x31850801: (16, 18, b"\x03\xfc"), 0x31851109: (16, 34, b"\x06\xf9"), 0x34170100: (1, 18, b"\x05\xfa")}
def drives(node):
    if isinstance(node, dict):
        if isinstance(node.get("drive"), dict) and "id" in node["drive"]:
            yield node["drive"]
        for v in node.values():
            yield from drives(v)
    elif isinstance(node, list):
        for v in node:
            yield from drives(v)
def section(text, tag):
    m = re.search(r"^\[%s\]\r?\n((?://.*\r?\n)*)(.*?)\r?$" % re.escape(tag), text, re.M)
    return m.group(2).strip() if m else None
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
config_name = open(os.path.join(work, "current_config.txt"), encoding="latin-1").read().strip()
config = open(os.path.join(work, config_name + ".cfg"), encoding="latin-1").read()
mode, line, start = section(config, "TAGNAME_SN_MODE"), section(config, "TAGNAME_LINE"), section(config, "TAGNAME_SN")
ini = open(os.path.join(work, "default.ini"), encoding="latin-1").read()
use_line = re.search(r"^UseIni=1\r?$", ini, re.M) is not None
got = {}
for d in drives(json.load(open(world))):
    sector, at, tag = LAYOUTS[int(d["chipId"], 16)]
    try:
        block = open(os.path.join(state, d["id"], "info", "%03d.bin" % sector), "rb").read()
    except OSError:
        print("%s: no parameter block" % d["id"])
        continue
    if block[0:2] != tag:
        print("%s: parameter block tag %s" % (d["id"], block[0:2].hex()))
    got[d["id"]] = block[at:at + 25].split(b"\0")[0].decode("latin-1")
if mode not in ("2", "3"):
    print("serial mode %r: no sequence to check" % mode)
    sys.exit()
want, serial = [], start
for _ in range(len(got)):
    if use_line:
        serial = line[:3] + serial[3:]
    want.append(serial.rjust(24, "0")[-24:])  # the field holds the text right-aligned in 24 digits
    for _ in range(1 if mode == "2" else len(got)):
        serial = increment(serial)
if len(set(got.values())) != len(got):
    dup = sorted(v for v in set(got.values()) if list(got.values()).count(v) > 1)
    print("drives share serials: " + ", ".join("%s on %s" % (v, " ".join(k for k in got if got[k] == v)) for v in dup))
elif sorted(got.values()) != sorted(want):
    print("serials %s, not the sequence %s" % (sorted(got.values()), sorted(want)))
EOF
)
[ -z "$serials" ] || fail "drive serials: $serials"

[ "$failures" -eq 0 ] && echo "production pass: all checks passed"
exit $((failures > 0))
