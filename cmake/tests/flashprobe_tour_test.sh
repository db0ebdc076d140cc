#!/usr/bin/env bash
# ./run.sh flashprobe as a newcomer runs it headless, against an already-built tree: the bench's
# slot lines, the part chosen for slot 1, Get Info's lines and the picture.
#   flashprobe_tour_test.sh <source folder> <build folder>
set -uo pipefail
src=$1
build=$2
[ -x "$build/flashprobe/FlashProbe_tour" ] || { echo "FlashProbe is not built in $build"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM QV_WORLD
out="$scratch/out.txt"
(cd "$scratch" && QV_BUILD_DIR="$build" QV_SNAPSHOT=picture.png "$src/cmake/run-flashprobe.sh") >"$out" 2>&1
status=$?
failures=0
expect() {
  grep -qF -- "$1" "$out" || { echo "FAIL: no line \"$1\""; failures=$((failures + 1)); }
}
[ $status -eq 0 ] || { echo "FAIL: exit status $status"; failures=$((failures + 1)); }
expect "Device1 Connected and FrontEnd Test OK"
expect "Device2 Connected and FrontEnd Test OK"
expect "Device3 Connected and FrontEnd Test OK"
expect "Device4 Connected but FrontEnd Test Error"
expect "Device5 Not Connected"
expect "Flash PN offered: QV29F4G08SLA"
expect "Flash PN: QV29F4G08SLA"
expect "Number of Flash: 2//"
expect "Flash ID 1: 0xEC 0xDC 0x10 0x95 0x54//"
expect "Flash ID 3: 0xEC 0xDC 0x10 0x95 0x54//"
expect "Unique Flash ID 1: "
# Slot 1 is produced: 8192 blocks of 64 pages of 4 sectors, 7987 data blocks of 256 sectors.
expect "Geometry: 8192 blocks, 64 pages per block, 4 sectors per page, last LBA 2044671"
expect "CodeBank: C080115A_F080115A//"
expect "Serial Number:             FP0000000001//"
expect "Real Density: 998 MB//"
expect "S-Block3 Address(5) ECC Error"
expect "Can not find S-Block7"
# Then the sample script: a logical write, an RW1Test of block 16 and the defect table, whose
# marked list holds the format's blocks 0-3, the record's copy in 4 and each chip's two top blocks.
expect "(RW1Test,5AA5,Physical,0,16,0,0,Sectros,64,BP_YES,ECCCHK__NO,)"
expect "Script result: Write Operation Pass"
expect "Script result: RWTest Pass"
expect "Script result: Get Defect Info Pass"
expect "Total Defect Block Number: 0"
expect "Marked Block number: (0)(1)(2)(3)(4)(4094)(4095)(8190)(8191)"
if grep -q "^Script error:" "$out"; then echo "FAIL: a script error"; failures=$((failures + 1)); fi
if grep -q "^Message box:" "$out"; then echo "FAIL: a message box"; failures=$((failures + 1)); fi
[ -s "$scratch/picture.png" ] || { echo "FAIL: no picture"; failures=$((failures + 1)); }
if [ $failures -ne 0 ]; then
  cat "$out"
  exit 1
fi
echo "tour as expected"
