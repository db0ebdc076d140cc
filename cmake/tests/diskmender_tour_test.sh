#!/usr/bin/env bash
# ./run.sh diskmender as a newcomer runs it headless, against an already-built tree: the run's log
# to its end, the recovered volume clean for fsck.fat with the label mdir shows, and the picture.
#   diskmender_tour_test.sh <source folder> <build folder>
set -uo pipefail
src=$1
build=$2
[ -x "$build/diskmender/DiskMender_tour" ] || { echo "DiskMender is not built in $build"; exit 77; }
export PATH="$PATH:/usr/sbin:/sbin"
command -v fsck.fat >/dev/null && command -v mdir >/dev/null || { echo "fsck.fat or mdir is not installed"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM QV_WORLD
out="$scratch/out.txt"
(cd "$scratch" && QV_BUILD_DIR="$build" QV_SNAPSHOT=picture.png "$src/cmake/run-diskmender.sh") >"$out" 2>&1
status=$?
failures=0
expect() {
  grep -qF -- "$1" "$out" || { echo "FAIL: no line \"$1\""; failures=$((failures + 1)); }
}
[ $status -eq 0 ] || { echo "FAIL: exit status $status"; failures=$((failures + 1)); }
expect "Erase....OK"
expect "LLF......Rebooting Device......OK"
expect "Write U Block......OK"
expect "Formatting Disk......OK"
expect "*All Done*"
expect "Please replug pendrive"
expect "Progress: 100"
expect "Time: "
expect "Drive: \\\\.\\F:"
# 498 MB of FAT16 with 16-sector clusters from sector 11730: 63088 clusters; the label is the one entry.
expect "recovered-partition.img: 1 files, 0/63088 clusters"
expect "Volume in drive : is LUN0"
# A clean volume: fsck.fat -n prints its version and the summary, nothing between.
lines=$(sed -n '/^--- fsck.fat -n ---$/,/^--- mdir ---$/p' "$out" | wc -l)
[ "$lines" -eq 4 ] || { echo "FAIL: fsck.fat found something"; failures=$((failures + 1)); }
[ -s "$scratch/picture.png" ] || { echo "FAIL: no picture"; failures=$((failures + 1)); }
# From a read-only folder the tour still reads the recovered drive (its scratch image goes elsewhere).
ro="$scratch/read-only"
mkdir -p "$ro/worlds"
cp -r "$src/install/diskmender/." "$ro/"
cp "$src/install/worlds/mender.json" "$ro/worlds/"
chmod -R a-w "$ro"
(cd "$ro" && QT_QPA_PLATFORM=offscreen QV_WORLD="$ro/worlds/mender.json" QV_SNAPSHOT="$scratch/read-only.png" \
  "$build/diskmender/DiskMender_tour") >"$scratch/read-only.txt" 2>&1
ro_status=$?
chmod -R u+w "$ro"
if [ $ro_status -ne 0 ] || ! grep -qF "0/63088 clusters" "$scratch/read-only.txt"; then
  echo "FAIL: from a read-only folder (exit status $ro_status)"
  cat "$scratch/read-only.txt"
  failures=$((failures + 1))
fi
if [ $failures -ne 0 ]; then
  cat "$out"
  exit 1
fi
echo "tour as expected"
