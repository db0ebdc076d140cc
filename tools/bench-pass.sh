#!/usr/bin/env bash
# Runs a whole production pass of 1, 8 and 16 drives on each platform (0x3185 with QV4764, 0x3417 with
# QV4752) on the emulated USB 2.0 line and prints, per pass, its time against the shortest time the
# line allows (the emulator's bound) and the host CPU time per drive.
# Usage: tools/bench-pass.sh [build dir, default build-ci] [passes, e.g. "*p3185_16:*p3417_1"; default all six]
# QV_BENCH_SPEED sets how much faster than real time the machine runs (default 20).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-ci}
filter=${2:-Lines/PassBench.*}
if [ ! -d "$build" ]; then
  echo "$build/ is not a build folder; build the benchmark first, e.g.:" >&2
  echo "  cmake --preset ci && cmake --build --preset ci --target prodrun_pass_bench" >&2
  echo "or name another build folder: tools/bench-pass.sh <build folder>" >&2
  exit 2
fi
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake --build "$build" --target prodrun_pass_bench -j4 >/dev/null
if [ ! -x "$build/production/run/prodrun_pass_bench" ]; then
  echo "$build has no prodrun_pass_bench (a build without tests?): configure it with the ci preset" >&2
  exit 2
fi
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
out=$("$build/production/run/prodrun_pass_bench" --gtest_filter="$filter" 2>&1) || { echo "$out" | tail -40; exit 1; }
echo "| platform | ports | pass (s) | bound (s) | ratio | host CPU per drive (s) |"
echo "|---|---|---|---|---|---|"
echo "$out" | sed -n 's/^BENCH \([0-9]*\) *\([0-9]*\) ports: pass *\([0-9.]*\) s, bound *\([0-9.]*\) s.*ratio \([0-9.]*\), cpu\/drive \([0-9.]*\) s.*/| \1 | \2 | \3 | \4 | \5 | \6 |/p'
echo
echo "$out" | grep '^BENCH'
