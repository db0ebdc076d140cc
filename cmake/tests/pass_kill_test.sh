#!/usr/bin/env bash
# SIGKILL at a random moment of a production pass, 20 times, on a two-port line of the sample
# installation: information.ini and current_config.txt are each the old or the new version, never torn;
# the logs and the lot summaries lose at most the line being written; and then a whole pass still runs.
#   pass_kill_test.sh <source folder> <build folder> [kills]
set -uo pipefail
src=$1
build=$2
kills=${3:-20}
tool="$build/production/run/QV47XX_AP"
source "$(dirname "$0")/skip.sh"
[ -x "$tool" ] || skip "QV47XX_AP is not built in $build"
# The system's own interpreter starts fastest; it runs once per kill.
python=$(command -v /usr/bin/python3 || command -v python3) || skip "python3 is not installed"

scratch=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
line="$scratch/line"
cp -r "$src/install" "$line"
mkdir -p "$line/log" "$line/SUM" "$line/summary"
sed -i -e 's/^AutoHandlerEnable=[0-9]*/AutoHandlerEnable=1/' -e 's/^OUTPUTLOG=[0-9]*/OUTPUTLOG=1/' -e 's/^DUT=[0-9]*/DUT=3/' "$line/default.ini"
# The sample line with its first two drives, the ports under test (DUT) and started by its handler.
world="$line/worlds/kill.json"
"$python" - "$line/worlds/line16.json" "$world" <<'EOF'
import json, sys
w = json.load(open(sys.argv[1]))
for hub, ports in ((1, range(2, 8)), (2, range(0, 8))):
    for p in ports:
        w["hubs"][hub]["ports"][p] = None
script = w["serial"]["ports"][0]["script"]
script[-1]["send"] = "START_TEST 1 1" + " 0" * 14
json.dump(w, open(sys.argv[2], "w"), indent=2)
EOF
state="$world.state"

unset DISPLAY WAYLAND_DISPLAY QV_SNAPSHOT_PRESS
export QT_QPA_PLATFORM=offscreen QV_WORLD="$world"
# start [whole]: the program in the line's folder; whole: it pictures the pass's end and exits.
start() {
  if [ "${1:-}" = whole ]; then
    (cd "$line" && QV_SNAPSHOT="$scratch/pass.png" QV_SNAPSHOT_AFTER=1141 QV_SNAPSHOT_DELAY=1 exec "$tool") \
      >>"$scratch/out" 2>&1 &
  else
    (cd "$line" && exec "$tool") >>"$scratch/out" 2>&1 &
  fi
  pid=$!
}
now() { date +%s%N; }

# check_files <old information.ini>: prints what is wrong with the files a kill may have hit.
# information.ini: the old text, or a whole new one whose serial counter moved on and whose counts are
# the old ones or those of a pass of two drives (a lot's first pass counts from 0).
# current_config.txt: unchanged (the pass never writes it).
# Logs: every line whole ("hh:mm:ss", nine blanks, text, CR LF) but perhaps the last one.
# Lot summaries and their copies: each the whole layout, from its first line to its last.
check_files() {
  "$python" - "$1" "$line" "$scratch/config.before" <<'EOF'
import glob, re, sys
old_path, line, config_before = sys.argv[1:4]
def keys(path):
    text = open(path, "rb").read().decode("latin-1")
    return dict(l.split("=", 1) for l in text.replace("\r", "").split("\n") if "=" in l), text
(old, old_text), (new, text) = keys(old_path), keys(line + "/information.ini")
if text != old_text:
    ok = all(k in new for k in ("SNStart", "PassNum", "FailNum")) and new["PassNum"].isdigit() and new["FailNum"].isdigit()
    ok = ok and int(new["PassNum"]) + int(new["FailNum"]) in (int(old.get("PassNum", 0)) + int(old.get("FailNum", 0)), 2)
    if not (ok and text.endswith("\r\n")):
        print("information.ini torn: %r" % text)
if open(config_before, "rb").read() != open(line + "/current_config.txt", "rb").read():
    print("current_config.txt changed")
for path in glob.glob(line + "/log/*.LOG"):
    lines = open(path, "rb").read().split(b"\r\n")
    for i, l in enumerate(lines[:-1]):
        if not re.fullmatch(rb"\d\d:\d\d:\d\d {9}\S.*", l):
            print("%s: line %d lost: %r" % (path, i + 1, l))
for path in glob.glob(line + "/SUM/*.txt") + glob.glob(line + "/summary/*.txt"):
    text = open(path, "rb").read()
    if not (text.startswith(b">" * 76 + b"\r\n") and text.endswith(b"\r\n" + b"<" * 76) and b"\r\nTotal : " in text):
        print("%s: torn: %r" % (path, text[-80:]))
EOF
}
# wait_pass <seconds>: waits for a whole pass's program to end; its exit status, or 124.
wait_pass() {
  local end=$(($(date +%s) + $1))
  while kill -0 "$pid" 2>/dev/null; do
    [ "$(date +%s)" -lt "$end" ] || { kill -9 "$pid"; wait "$pid" 2>/dev/null; pid=; return 124; }
    sleep 0.2
  done
  wait "$pid"
  local status=$?
  pid=
  return $status
}

# A whole pass first: it gives the span in which the kills fall.
t0=$(now)
start whole
wait_pass 180 || fail "the first pass did not end well: $(tail -5 "$scratch/out")"
span=$((($(now) - t0) / 1000000))
echo "one pass: $span ms"
# The kills fall from the start to the pass's end; the picture's idle second after it is left out.
span=$((span > 2000 ? span - 1000 : span))
grep -q "START_TEST_ACK  00 00 00" "$state/com1-handler.txt" || fail "the first pass: $(grep ACK "$state/com1-handler.txt")"
cp "$line/current_config.txt" "$scratch/config.before"

for i in $(seq "$kills"); do
  cp "$line/information.ini" "$scratch/info.before"
  at=$((RANDOM * 32768 + RANDOM))
  at=$((at % (span + 1)))
  start
  sleep "$(awk -v ms="$at" 'BEGIN { printf "%.3f", ms / 1000 }')"
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  pid=
  # Where the pass was: the handler's last line.
  echo "kill $i at $at ms: $(tail -1 "$state/com1-handler.txt" 2>/dev/null)"
  problems=$(check_files "$scratch/info.before")
  [ -z "$problems" ] || fail "kill $i at $at ms: $problems"
done

# After all that, a whole pass still runs and counts its two drives.
cp "$line/information.ini" "$scratch/info.before"
start whole
wait_pass 180 || fail "the pass after the kills did not end well: $(tail -5 "$scratch/out")"
grep -q "START_TEST_ACK  00 00 00" "$state/com1-handler.txt" ||
  fail "the pass after the kills: $(grep ACK "$state/com1-handler.txt")"
tr -d '\r' <"$line/information.ini" | grep -qx "PassNum=2" || fail "the pass after the kills: $(cat "$line/information.ini")"
problems=$(check_files "$scratch/info.before")
[ -z "$problems" ] || fail "the pass after the kills: $problems"

[ "$failures" -eq 0 ] && echo "$kills kills during a pass: all checks passed"
exit $((failures > 0))
