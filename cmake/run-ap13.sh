#!/usr/bin/env bash
# Production passes of edition 1.3 of QV47XX_AP on its emulated 16-port sample line, headless, in a
# fresh copy of its working folder install/edition13/ (build/pass13/). The line holds the drives of
# the tool's four chip ids, and one run of the tool takes one configuration, which fits one platform
# and one 0x3417 chip: so a pass is three lots, one session of the tool each, every lot a world of its
# own on the same drives (install/worlds/line16_e13.json and its lot2 and lot3 worlds): the handler
# puts the lot's configuration into cfg/, starts the tool, and its automatic handler drives it
# (session, lot, DOWNLOADINI, START_TEST of the lot's ports) while its power board switches the
# ports. QV_PASSES passes (default 2) run one after another over the same drives, the working folder
# and the drives' state kept, as a line produces returned drives again. The program leaves a snapshot
# once the run's end time shows; then each lot's report (tools/pass_report.py in its edition 1.3 mode)
# and the pass's ports over all its lots. A lot not ended within QV_PASS_LIMIT seconds (default 600)
# is stopped and reported.
# targets: QV47XX_AP_E13 stationlink
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${QV_BUILD_DIR:-$root/build}"
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
tool="$build/production/edition13/QV47XX_AP"
work="$build/pass13"
if [ ! -x "$tool" ]; then
  echo "Edition 1.3 of QV47XX_AP is not built ($tool)" >&2
  exit 1
fi
mkdir -p "$build"
exec 9>>"$work.lock"
if ! flock -n 9; then
  echo "Another pass uses $work; this one changes nothing" >&2
  exit 3
fi
rm -rf "$work"
mkdir -p "$work"
# Edition 1.3's working folder as the line gives it: settings with the handler and the board on,
# CBVer, its code bank, flash lists, error codes and the configuration folder cfg/ that DOWNLOADINI
# loads from. The line's world beside it, so the drives' state stays in the pass's folder.
cp -r "$root/install/edition13/." "$work/"
mkdir -p "$work/worlds"
# The line's lots in order: the lot's world and the configuration its handler brings.
lots=("line16_e13.json E13_QV4752AA_MLC_16G" "line16_e13_lot2.json E13_QV4752BA_MLC_16G"
      "line16_e13_lot3.json E13_QV4764_SLC_4G")
for lot in "${lots[@]}"; do
  cp "$root/install/worlds/${lot%% *}" "$work/worlds/"
done
cp "$root/install/worlds/flash_parts.json" "$work/worlds/"
export QT_QPA_PLATFORM=offscreen
export QV_SNAPSHOT="${QV_SNAPSHOT:-$build/QV47XX_AP_e13.png}"
export QV_SNAPSHOT_PRESS="${QV_SNAPSHOT_PRESS-1261}"
export QV_SNAPSHOT_AFTER="${QV_SNAPSHOT_AFTER-1141}"
one_pass() {
  rm -f "$QV_SNAPSHOT" "$QV_SNAPSHOT.txt"
  cd "$work"
  limit=${QV_PASS_LIMIT:-600}
  start=$(date +%s.%N)
  "$tool" "$@" 9>&- &
  pid=$!
  (
    # The sleep goes with this watchdog: left behind it would hold the caller's output open.
    exec 9>&- >/dev/null
    sleep "$limit" &
    trap 'kill $! 2>/dev/null; exit 0' TERM
    wait $!
    echo "The lot has not ended within $limit s: it is stopped." >&2
    kill -TERM "$pid" 2>/dev/null; sleep 5; kill -KILL "$pid" 2>/dev/null
  ) &
  watchdog=$!
  trap 'kill -TERM "$pid" 2>/dev/null' INT TERM
  wait "$pid"
  status=$?
  kill "$watchdog" 2>/dev/null
  wait "$watchdog" 2>/dev/null
  end=$(date +%s.%N)
  seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
  python3 "$root/tools/pass_report.py" --edition13 "$work" "$QV_WORLD" "$seconds" "$QV_SNAPSHOT" || [ "$status" -ne 0 ] || status=1
  return $status
}

passes=${QV_PASSES:-2}
result=0
for ((n = 1; n <= passes; n++)); do
  if [ "$n" -gt 1 ]; then
    echo
    echo "== Pass $n of $passes on the same drives"
  fi
  reports=""
  for lot in "${lots[@]}"; do
    # Before every lot the handler brings the configuration for its DOWNLOADINI; the tool deleted the
    # last one when it closed.
    rm -f "$work/cfg/"*.cfg
    cp "$root/install/edition13/${lot#* }.cfg" "$work/cfg/"
    export QV_WORLD="$work/worlds/${lot%% *}"
    # The handler's transcript of each lot is kept beside the one that the next lot's session writes.
    state="$work/worlds/${lots[0]%% *}.state"
    rm -f "$state/com1-handler.txt"
    report=$(one_pass "$@")
    status=$?
    [ ! -f "$state/com1-handler.txt" ] || cp "$state/com1-handler.txt" "$state/com1-handler.${lot%%.json*}.txt"
    echo "$report"
    reports+="$report"$'\n'
    [ "$status" -eq 0 ] || result=$status
  done
  # The pass: every lot's ports together.
  echo "$reports" | python3 -c '
import re, sys
passed, failed = [], []
for line in sys.stdin:
    m = re.match(r"(Passed|Failed) ports \(\d+\): (.*)$", line.rstrip("\n"))
    if m and m.group(2) != "none":
        (passed if m.group(1) == "Passed" else failed).extend(m.group(2).split(", " if m.group(1) == "Failed" else " "))
passed.sort(key=int)
failed.sort(key=lambda f: int(f.split()[0]))
print("== The pass, %s lots on the line:" % sys.argv[1])
print("Passed ports (%d): %s" % (len(passed), " ".join(passed) or "none"))
print("Failed ports (%d): %s" % (len(failed), ", ".join(failed) or "none"))' "${#lots[@]}"
done
exit $result
