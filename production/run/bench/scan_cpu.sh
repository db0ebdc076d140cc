#!/usr/bin/env bash
# CPU use of QV47XX_AP while it scans 16 idle drives: runs the tool headless on a copy of the
# emulated 16-port line for SECONDS (default 60) and prints its CPU time as a share of one core.
# Usage: scan_cpu.sh <QV47XX_AP binary> [seconds]
set -euo pipefail
tool=$(realpath "$1")
seconds=${2:-60}
root=$(cd "$(dirname "$0")/../../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$root/install/." "$work/"
cd "$work"
QV_WORLD="$work/worlds/line16.json" QT_QPA_PLATFORM=offscreen "$tool" >/dev/null 2>&1 &
pid=$!
sleep 5  # start-up and the first identification are not part of the idle figure
read -r -a before < "/proc/$pid/stat"
sleep "$seconds"
read -r -a after < "/proc/$pid/stat"
kill -TERM "$pid"
wait "$pid" || true
ticks=$(getconf CLK_TCK)
# Fields 14 and 15 (utime, stime) in clock ticks.
used=$(( (after[13] + after[14]) - (before[13] + before[14]) ))
awk -v used="$used" -v ticks="$ticks" -v s="$seconds" \
  'BEGIN { printf "CPU %.2f s in %d s: %.2f %% of one core\n", used / ticks, s, 100 * used / ticks / s }'
