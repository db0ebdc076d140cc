#!/usr/bin/env bash
# Starts QV47XX_AP on an emulated line.
#
#   run-production.sh [--pass | --open] [program arguments]
#
# --pass (the default on the sample line, when QV_WORLD is not set): one production pass of fresh
# drives, started by the line's automatic handler, in a fresh copy of install/ (build/pass/). With a
# display the window shows the pass and stays until it is closed; without one the program leaves a
# snapshot at the end of the pass. Then a short report (tools/pass_report.py).
# --open (the default for a world named by QV_WORLD): the tool on the line, for the operator, in a
# copy of install/ (build/line/) whose counters, logs and drives persist between runs. Without a
# display it leaves a snapshot once idle.
# A pass that has not ended within QV_PASS_LIMIT seconds (default 600) is stopped, and reported.
# One run at a time uses a working folder: a second is refused before it changes anything.
# targets: QV47XX_AP stationlink prodcfg_codebank_sum
set -uo pipefail
# Paths the user gives are taken from where the user stands, before anything changes folder.
absolute() { case "$1" in /*) printf '%s' "$1" ;; *) printf '%s/%s' "$PWD" "$1" ;; esac; }
mode=
case "${1:-}" in
  --pass) mode=pass; shift ;;
  --open) mode=open; shift ;;
esac
[ -n "$mode" ] || { [ -n "${QV_WORLD:-}" ] && mode=open || mode=pass; }
[ -n "${QV_WORLD:-}" ] && QV_WORLD=$(absolute "$QV_WORLD")
[ -n "${QV_SNAPSHOT:-}" ] && QV_SNAPSHOT=$(absolute "$QV_SNAPSHOT")
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(absolute "${QV_BUILD_DIR:-$root/build}")
tool="$build/production/run/QV47XX_AP"
[ "$mode" = pass ] && work="$build/pass" || work="$build/line"
named=${QV_WORLD:-}
# The world the run uses, as it stands in the sources (a sample world of install/ runs from its
# working copy, so that its state stays out of the sources).
source_world=${QV_WORLD:-$root/install/worlds/line16.json}
# Only the line's automatic handler starts a pass; without one the pass's picture would wait forever.
if [ "$mode" = pass ] && [ -f "$source_world" ] && ! python3 - "$source_world" <<'EOF'
import json, sys
try:
    ports = json.load(open(sys.argv[1])).get("serial", {}).get("ports", [])
except (OSError, ValueError, AttributeError):
    sys.exit(0)  # the program names what is wrong with the world
sys.exit(0 if any(isinstance(p, dict) and p.get("peer") == "handler" for p in ports) else 1)
EOF
then
  echo "${named:-$source_world} has no automatic handler to start a pass (a serial port whose peer is \"handler\");" >&2
  echo "without --pass the tool opens the line for the operator" >&2
  exit 2
fi
if [ ! -x "$tool" ]; then
  echo "QV47XX_AP is not built; it would run: (cd $work && QV_WORLD=${QV_WORLD:-$work/worlds/line16.json} $tool)"
  exit 1
fi
# The working folder is this run's until it ends.
mkdir -p "$build"
exec 9>>"$work.lock"
if ! flock -n 9; then
  echo "Another ./run.sh is using $work (pid $(cat "$work.lock" 2>/dev/null || echo unknown));" >&2
  echo "this one changes nothing: run it again once that one has ended" >&2
  exit 3
fi
echo $$ >"$work.lock"
if [ "$mode" = pass ]; then
  # Fresh drives, counters and logs for every pass.
  rm -rf "$work"
  mkdir -p "$work"
  cp -r "$root/install/." "$work/"
  mkdir -p "$work/log" "$work/SUM" "$work/summary"
  # The handler drives the line, and the steps log their start.
  sed -i -e 's/^AutoHandlerEnable=[0-9]*/AutoHandlerEnable=1/' -e 's/^OUTPUTLOG=[0-9]*/OUTPUTLOG=1/' "$work/default.ini"
else
  mkdir -p "$work"
  cp -rn "$root/install/." "$work/"
  # A world file changed in install/ replaces the working copy's, and the drives' old state goes.
  for world in "$root"/install/worlds/*.json; do
    copy="$work/worlds/$(basename "$world")"
    if ! cmp -s "$world" "$copy"; then
      cp "$world" "$copy"
      rm -rf "$copy.state"
    fi
  done
fi
case "${QV_WORLD:-}" in
  "$root/install/"*) [ -f "$QV_WORLD" ] && QV_WORLD="$work/${QV_WORLD#"$root/install/"}" ;;
esac
export QV_WORLD="${QV_WORLD:-$work/worlds/line16.json}"
cd "$work"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
  export QV_SNAPSHOT="${QV_SNAPSHOT:-$build/QV47XX_AP.png}"
  # The window starts with one row of ports; the second row is one click away.
  export QV_SNAPSHOT_PRESS="${QV_SNAPSHOT_PRESS-1261}"
  # A pass is pictured once its end time shows.
  [ "$mode" = pass ] && export QV_SNAPSHOT_AFTER="${QV_SNAPSHOT_AFTER-1141}"
fi
# A picture left by an earlier run must not pass for this one's.
[ -n "${QV_SNAPSHOT:-}" ] && rm -f "$QV_SNAPSHOT" "$QV_SNAPSHOT.txt"
start=$(date +%s.%N)
limit=${QV_PASS_LIMIT:-600}
rm -f "$work.stopped"
"$tool" "$@" 9>&- &
pid=$!
watchdog=
if [ "$mode" = pass ]; then
  echo "The pass is stopped if it has not ended within $limit s (QV_PASS_LIMIT)."
  # Cancel stops a run and a second Cancel ends the program; one that does not listen is killed.
  (
    exec 9>&- >/dev/null
    trap 'kill "$nap" 2>/dev/null; exit 0' TERM
    nap_for() { sleep "$1" & nap=$!; wait "$nap"; }
    nap_for "$limit"
    echo "The pass has not ended within $limit s: it is stopped." >&2
    : >"$work.stopped"
    kill -TERM "$pid" 2>/dev/null; nap_for 5
    kill -TERM "$pid" 2>/dev/null; nap_for 10
    kill -KILL "$pid" 2>/dev/null
  ) &
  watchdog=$!
fi
# Ctrl+C reaches the program itself; a TERM for the script is passed on. Either way the report follows.
trap ':' INT
trap 'kill -TERM "$pid" 2>/dev/null' TERM
while kill -0 "$pid" 2>/dev/null; do wait "$pid"; done
wait "$pid"
status=$?
trap - INT TERM
if [ -n "$watchdog" ]; then
  kill "$watchdog" 2>/dev/null
  wait "$watchdog" 2>/dev/null
fi
end=$(date +%s.%N)
if [ -e "$work.stopped" ]; then
  rm -f "$work.stopped"
  status=124
fi
if [ "$mode" = pass ]; then
  seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
  python3 "$root/tools/pass_report.py" "$work" "$QV_WORLD" "$seconds" "${QV_SNAPSHOT:-}" || [ "$status" -ne 0 ] || status=1
elif [ -n "${QV_SNAPSHOT:-}" ] && [ -f "$QV_SNAPSHOT" ]; then
  echo "Snapshot: $QV_SNAPSHOT (control dump: $QV_SNAPSHOT.txt)"
fi
exit $status
