#!/usr/bin/env bash
# Runs whole Auto-LLF passes of the single-chip tool over the first 1, 8 and 16 ports of the sample
# line (install/worlds/singlechip16.json), with TAGNAME_PHYSCAN '1' and '3', and prints, per pass,
# its time against the shortest time the line allows (the emulator's bound) and the host CPU time
# per drive. For '3' the drives are first formatted by an unmeasured pass with '2', since '3' keeps
# the defect table of an earlier format.
# Usage: tools/bench-singlechip.sh [build dir, default build-ci] [passes, a Google Benchmark filter
# such as "ports:16/physcan:1"; default all six]
# QV_BENCH_SPEED sets how much faster than real time the machine runs (default the world's 20).
# QV_BENCH_AHEAD_MS sets how far ahead of its bus every drive may answer (default the world's 40 ms).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-ci}
filter=${2:-BM_LinePass}
if [ ! -d "$build" ]; then
  echo "$build/ is not a build folder; build the benchmark first, e.g.:" >&2
  echo "  cmake --preset ci && cmake --build --preset ci --target sc_line_pass_bench" >&2
  echo "or name another build folder: tools/bench-singlechip.sh <build folder>" >&2
  exit 2
fi
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake --build "$build" --target sc_line_pass_bench -j4 >/dev/null
if [ ! -x "$build/singlechip/sc_line_pass_bench" ]; then
  echo "$build has no sc_line_pass_bench (a build without benchmarks?): configure it with the ci preset" >&2
  exit 2
fi
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
out=$("$build/singlechip/sc_line_pass_bench" --benchmark_filter="$filter" 2>&1) || { echo "$out" | tail -40; exit 1; }
if echo "$out" | grep -q 'error_occurred\|ERROR OCCURRED'; then
  echo "$out" | grep -i 'error' >&2
  failed=1
fi
echo "| ports | PHYSCAN | pass (s) | bound (s) | ratio | host CPU per drive (s) |"
echo "|---|---|---|---|---|---|"
echo "$out" | sed -n 's/^BENCH *\([0-9]*\) ports PHYSCAN \([0-9]\): pass *\([0-9.]*\) s, bound *\([0-9.]*\) s.*ratio \([0-9.]*\), cpu\/drive \([0-9.]*\) s.*/| \1 | \2 | \3 | \4 | \5 | \6 |/p'
echo
echo "$out" | grep '^BENCH' || true
exit ${failed:-0}
