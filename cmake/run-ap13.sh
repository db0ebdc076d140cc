#!/usr/bin/env bash
# Production passes of edition 1.3 of QV47XX_AP on the emulated 16-port line of
# install/worlds/line16_e13.json, headless, in a fresh copy of its working folder install/edition13/
# (build/pass13/): the line's automatic handler drives it (session, lot, DOWNLOADINI, START_TEST of 16
# ports) and its power board switches the ports. QV_PASSES passes (default 2) run one after another
# over the same drives, the working folder and the drives' state kept, as a line produces returned
# drives again. The program leaves a snapshot once the run's end time shows; then each pass's report
# (tools/pass_report.py in its edition 1.3 mode). A pass not ended within QV_PASS_LIMIT seconds
# (default 600) is stopped and reported.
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
cp "$root/install/worlds/line16_e13.json" "$root/install/worlds/flash_parts.json" "$work/worlds/"
export QV_WORLD="$work/worlds/line16_e13.json"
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
    exec 9>&- >/dev/null
    sleep "$limit" & wait $!
    echo "The pass has not ended within $limit s: it is stopped." >&2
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
    # The handler brings the configuration for its DOWNLOADINI again, as before every lot.
    cp "$root/install/edition13/cfg/"*.cfg "$work/cfg/"
    echo
    echo "== Pass $n of $passes on the same drives"
  fi
  one_pass "$@"
  status=$?
  [ "$status" -eq 0 ] || result=$status
done
exit $result
