#!/usr/bin/env bash
# Runs a whole production pass of 1, 8 and 16 drives on each platform (0x3185 with QV4764, 0x3417 with
# QV4752) on the emulated USB 2.0 line and prints, per pass, its time against the shortest time the
# line allows (the emulator's bound) and the host CPU time per drive.
# Edition 1.3 (ap13): the program's whole pass of 1, 8 and 16 drives on its line (install/worlds/
# line16_e13.json with platform 0x3185's drives on every port and the QV4764 product of its third lot,
# the handler starting only the first N ports), as cmake/run-ap13.sh runs a lot,
# against the bound of edition 1.3's line (its drive wait, reboot lock, letter hold and R/W-test turns).
# Usage: tools/bench-pass.sh [build dir, default build-ci] [passes: "ap13", "ap13:8", a 2.0 filter such
#        as "*p3185_16:*p3417_1", or "all"; default all]
# QV_BENCH_SPEED sets how much faster than real time the machine runs (default 20). QV_BENCH_AHEAD_MS:
# how far the 1.3 line's drives may answer ahead of their bus (default 40; 0 as the world ships, where
# every short command costs the host a whole machine millisecond of sleep).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-ci}
filter=${2:-all}
ap13=""
case "$filter" in
  all) filter=Lines/PassBench.*; ap13="1 8 16" ;;
  ap13) filter=""; ap13="1 8 16" ;;
  ap13:*) ap13=$(echo "${filter#ap13:}" | tr ',' ' '); filter="" ;;
esac
if [ ! -d "$build" ]; then
  echo "$build/ is not a build folder; build the benchmark first, e.g.:" >&2
  echo "  cmake --preset ci && cmake --build --preset ci --target prodrun_pass_bench" >&2
  echo "or name another build folder: tools/bench-pass.sh <build folder>" >&2
  exit 2
fi
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
out=""
if [ -n "$filter" ]; then
  cmake --build "$build" --target prodrun_pass_bench -j4 >/dev/null
  if [ ! -x "$build/production/run/prodrun_pass_bench" ]; then
    echo "$build has no prodrun_pass_bench (a build without tests?): configure it with the ci preset" >&2
    exit 2
  fi
  out=$("$build/production/run/prodrun_pass_bench" --gtest_filter="$filter" 2>&1) || { echo "$out" | tail -40; exit 1; }
fi

# One edition 1.3 pass of the first $1 ports in a fresh working folder; prints the program's BENCH line.
pass13() {
  local n=$1 work
  work="$(cd "$build" && pwd)/bench13/p$n"
  rm -rf "$work"
  mkdir -p "$work/worlds"
  cp -r install/edition13/. "$work/"
  cp install/worlds/flash_parts.json "$work/worlds/"
  # One configuration for the whole pass: the QV4764 product of the line's platform 0x3185 lot.
  rm -f "$work/cfg/"*.cfg
  cp install/edition13/E13_QV4764_SLC_4G.cfg "$work/cfg/"
  printf 'E13_QV4764_SLC_4G\r\nAutoScan=1\r\nEnum=0\r\n' >"$work/current_config.txt"
  python3 - "$n" install/worlds/line16_e13.json "$work/worlds/line.json" <<'PY'
import json, sys
n, src, dst = int(sys.argv[1]), sys.argv[2], sys.argv[3]
doc = json.load(open(src))
port = 0
for hub in doc["hubs"]:
    if isinstance(hub.get("ports"), list):
        for i, p in enumerate(hub["ports"]):
            if isinstance(p, dict) and "drive" in p:
                port += 1
                # Platform 0x3185's drives as the line had them before its lots: ports 9-12 0x31850801.
                p["drive"]["chipId"] = "0x31850801" if 9 <= port <= 12 else "0x31851109"
                p["drive"]["flashPart"] = "QV29F4G08SLA"
                if port > n:
                    hub["ports"][i] = None
env = __import__("os").environ
# The sample line runs at 5 times real time; the bench keeps 20 unless told otherwise.
doc["system"]["clock"]["speed"] = float(env.get("QV_BENCH_SPEED") or 20)
ahead = int(env.get("QV_BENCH_AHEAD_MS", "40"))
for hub in doc["hubs"]:
    for p in hub.get("ports") if isinstance(hub.get("ports"), list) else []:
        if isinstance(p, dict) and "drive" in p and ahead:
            p["drive"].setdefault("timing", {})["aheadMs"] = ahead
for peer in doc["serial"]["ports"]:
    for step in peer.get("script", []):
        if step.get("send", "").startswith("START_TEST "):
            step["send"] = "START_TEST " + " ".join(["1"] * n + ["0"] * (16 - n))
json.dump(doc, open(dst, "w"), indent=1)
PY
  (
    cd "$work" || exit 1
    QV_WORLD="$work/worlds/line.json" \
      timeout -k 5 "${QV_PASS_LIMIT:-600}" "$bench13" 2>"$work/stderr.txt"
  ) | grep -E "^(BENCH|  )" || { echo "The 1.3 pass of $n ports gave no figures (see $work/stderr.txt)" >&2; return 1; }
  # The handler's transcript: START_TEST_ACK carries one code per port, 00 for a pass and for an empty
  # port outside the mask.
  python3 - "$work/worlds/line.json.state/com1-handler.txt" "$n" <<'PY'
import sys
codes = None
for line in open(sys.argv[1], encoding="latin-1"):
    parts = line.rstrip("\n").split(" ", 2)
    if len(parts) == 3 and parts[1] == "<" and parts[2].startswith("START_TEST_ACK"):
        codes = [int(c) for c in parts[2].split()[1:]]
n = int(sys.argv[2])
# Every port answers: the first n passed their drives, the others are empty and outside START_TEST's mask.
if codes is None or len(codes) != 16:
    failed = list(range(1, 17))
else:
    failed = [i + 1 for i, c in enumerate(codes) if c != 0]
print("ACK13 %d %s" % (n, " ".join(map(str, failed)) or "-"))
PY
  # The drives' stores are hundreds of megabytes; the transcript and the tool's files stay.
  rm -rf "$work/worlds/line.json.state"/port*
}

if [ -n "$ap13" ]; then
  cmake --build "$build" --target e13_line_pass13_bench -j4 >/dev/null
  bench13="$(cd "$build" && pwd)/production/edition13/e13_line_pass13_bench"
  if [ ! -x "$bench13" ]; then
    echo "$build has no e13_line_pass13_bench (a build without benchmarks?): configure it with the ci preset" >&2
    exit 2
  fi
  for n in $ap13; do
    line=$(pass13 "$n") || exit 1
    out="$out"$'\n'"$line"
  done
fi

echo "| edition/platform | ports | pass (s) | bound (s) | ratio | host CPU per drive (s) |"
echo "|---|---|---|---|---|---|"
echo "$out" | sed -n 's/^BENCH \([0-9a-z]*\) *\([0-9]*\) ports: pass *\([0-9.]*\) s, bound *\([0-9.]*\) s.*ratio \([0-9.]*\), cpu\/drive \([0-9.]*\) s.*/| \1 | \2 | \3 | \4 | \5 | \6 |/p'
echo
echo "$out" | grep -E '^(BENCH|ACK13|  )'
if echo "$out" | grep -q '^ACK13 [0-9]* [0-9]'; then
  echo "A 1.3 pass failed ports (ACK13 lines list them)" >&2
  exit 1
fi
