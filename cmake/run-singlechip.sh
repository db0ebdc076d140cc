#!/usr/bin/env bash
# Starts the single-chip production tool QV4736_MP_TOOL_V1 on the emulated 16-port line
# install/worlds/singlechip16.json (or the world QV_WORLD names), in a fresh copy of
# install/singlechip/ (build/singlechip/), so that drives, counters and logs start anew each time.
# With a display the window opens for the operator. Without one it presses Auto-LLF once the window
# is up, leaves a picture once the run's end time shows (QV_SNAPSHOT, default
# build/QV4736_MP_TOOL_V1.png), and reports the passed and failed ports with their codes, the time,
# the counters, fsck.fat -n of every drive's volume and the log (tools/singlechip_report.py).
# A run that has not ended within QV_PASS_LIMIT seconds (default 600) is stopped, and reported.
# targets: QV4736_MP_TOOL_V1
set -uo pipefail
absolute() { case "$1" in /*) printf '%s' "$1" ;; *) printf '%s/%s' "$PWD" "$1" ;; esac; }
[ -n "${QV_WORLD:-}" ] && QV_WORLD=$(absolute "$QV_WORLD")
[ -n "${QV_SNAPSHOT:-}" ] && QV_SNAPSHOT=$(absolute "$QV_SNAPSHOT")
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(absolute "${QV_BUILD_DIR:-$root/build}")
tool="$build/singlechip/QV4736_MP_TOOL_V1"
work="$build/singlechip"
[ -x "$tool" ] || { echo "QV4736_MP_TOOL_V1 is not built: $tool"; exit 1; }
# The working folder is this run's until it ends.
exec 9>>"$work.lock"
if ! flock -n 9; then
  echo "Another ./run.sh singlechip is using $work; this one changes nothing: run it again once that one has ended" >&2
  exit 3
fi
# Fresh drives, counters and logs for every run; the program itself stays where it was built.
run="$work/line"
rm -rf "$run"
mkdir -p "$run/worlds"
cp -r "$root/install/singlechip/." "$run/"
cp "$root/install/worlds/singlechip16.json" "$run/worlds/"
export QV_WORLD="${QV_WORLD:-$run/worlds/singlechip16.json}"
cd "$run"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$tool" "$@" 9>&-
fi
export QT_QPA_PLATFORM=offscreen
export QV_SNAPSHOT="${QV_SNAPSHOT:-$build/QV4736_MP_TOOL_V1.png}"
# Auto-LLF once the window is up; the picture once the run's End Time shows. A press while a scan
# holds the run lock is refused after 3 s of the line's clock, as an operator's would be: pressed
# again then. The auto-scan takes the lock again after each machine second, and on a busy host a scan
# of 16 drives lasts far longer in real time than that wait, so the press is tried every real second.
export QV_SNAPSHOT_PRESS="${QV_SNAPSHOT_PRESS-1023}"
export QV_SNAPSHOT_PRESS_AGAIN="${QV_SNAPSHOT_PRESS_AGAIN-1}"
export QV_SNAPSHOT_AFTER="${QV_SNAPSHOT_AFTER-1141}"
rm -f "$QV_SNAPSHOT" "$QV_SNAPSHOT.txt"
limit=${QV_PASS_LIMIT:-600}
start=$(date +%s.%N)
echo "The run is stopped if it has not ended within $limit s (QV_PASS_LIMIT)."
timeout --kill-after=15 "$limit" "$tool" "$@" 9>&-
status=$?
end=$(date +%s.%N)
[ "$status" -eq 124 ] && echo "The run has not ended within $limit s: it was stopped." >&2
seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
PATH="$PATH:/usr/sbin:/sbin" python3 "$root/tools/singlechip_report.py" "$run" "$QV_WORLD" "$seconds" "$QV_SNAPSHOT" ||
  [ "$status" -ne 0 ] || status=1
exit $status
