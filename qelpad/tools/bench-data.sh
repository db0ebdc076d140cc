#!/usr/bin/env bash
# QelPad's data features side by side with their yardsticks, in one run:
#   - encrypting and decrypting 200 MB in 50 files (XceedZip.dll, AES-256) against 7-Zip
#     ("7zz a -tzip -mem=AES256 -p" per file, then "7zz x") on the same files;
#   - listing two trees of 10,000 entries for the folder synchronisation against a plain walk of both;
#   - copying a synchronisation list to an emulated drive against the bus bound the emulator works out;
#   - one tick of the PC lock (repaint and drive search) against its 100 ms.
# Usage: qelpad/tools/bench-data.sh [build dir, default build-ci]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-ci}
benches="qelpad_file_encrypt_bench qelpad_sync_list_bench qelpad_sync_copy_bench qelpad_lock_tick_bench"
if [ ! -d "$build" ]; then
  echo "$build/ is not a build folder; configure one first, e.g.: cmake --preset ci" >&2
  exit 2
fi
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
# shellcheck disable=SC2086
cmake --build "$build" --target $benches XceedZip -j4 >/dev/null
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
command -v 7zz >/dev/null || echo "7zz (Debian's 7zip) is not installed: the 7-Zip rows will be missing" >&2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for b in $benches; do
  "$build/qelpad/$b" --benchmark_format=json --benchmark_out="$out/$b.json" --benchmark_out_format=json >/dev/null 2>"$out/$b.err" ||
    { echo "$b failed:" >&2; tail -20 "$out/$b.err" >&2; exit 1; }
done
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
python3 - "$out" <<'PY'
import json, os, sys
out = sys.argv[1]
def runs(bench):
    with open(os.path.join(out, bench + ".json")) as f:
        return {r["name"].split("/")[0]: r for r in json.load(f)["benchmarks"]}
rows = []
def row(what, ours, yardstick, ratio, goal, met):
    rows.append((what, ours, yardstick, ratio, goal, "yes" if met else "NO"))
enc = runs("qelpad_file_encrypt_bench")
q, z = enc.get("BM_XceedZipEncryptDecrypt", {}), enc.get("BM_SevenZipEncryptDecrypt", {})
for phase, tool in (("encrypt", "7zz a -tzip -mem=AES256"), ("decrypt", "7zz x")):
    key = phase + "_s"
    if key in q and key in z and not z.get("error_occurred"):
        r = q[key] / z[key]
        row(f"{phase} 200 MB in 50 files", f"{q[key]:.2f} s", f"{tool}: {z[key]:.2f} s", f"{r:.2f}x", "<= 1.00x", r <= 1.0)
    elif key in q:
        row(f"{phase} 200 MB in 50 files", f"{q[key]:.2f} s", f"{tool}: not run", "-", "<= 1.00x", False)
lst = runs("qelpad_sync_list_bench").get("BM_ListTwoTrees", {})
if lst:
    row(f"list two trees ({int(lst['rows'])} rows)", f"{lst['real_time']:.0f} ms per list and walk", "plain walk of both",
        f"{lst['x_walk']:.2f}x median ({lst.get('x_walk_sum', 0):.2f}x of the sums)", "<= 1.50x", lst["x_walk"] <= 1.5)
cp = runs("qelpad_sync_copy_bench").get("BM_CopyToDrive", {})
if cp:
    row("copy 40 MB to the drive", f"{cp['real_time']:.0f} ms", f"bus bound {cp['bound_ms']:.0f} ms",
        f"{cp['x_bound']:.3f}x", "<= 1.10x", cp["x_bound"] <= 1.10)
for name, r in runs("qelpad_lock_tick_bench").items():
    case = "no drive" if "NoDrive" in name else "another maker drive"
    row(f"lock tick, {case}", f"{r['tick_ms']:.2f} ms", "100 ms tick", f"{100 * r['share']:.1f} %", "<= 10 %",
        r["share"] <= 0.10)
print("| measure | QelPad | yardstick | ratio | goal | met |")
print("|---|---|---|---|---|---|")
for r in rows:
    print("| " + " | ".join(r) + " |")
PY
