#!/usr/bin/env bash
# The single-chip tool's 16-port run as ./run.sh singlechip starts it (cmake/run-singlechip.sh,
# headless: Auto-LLF pressed, the picture once the end time shows), judged from its report: every
# port passed with its size, the counters, and `fsck.fat -n` of every drive's volume.
#   singlechip_run_test.sh <source folder> <build folder> [seconds the run may take, default 600]
set -uo pipefail
src=$1
build=$2
tool="$build/singlechip/QV4736_MP_TOOL_V1"
source "$(dirname "$0")/skip.sh"
source "$(dirname "$0")/pass_volumes.sh"
begin_pass_test "$tool" "QV4736_MP_TOOL_V1"
command -v mdir >/dev/null || skip "mdir is not installed (mtools)"
unset QV_SNAPSHOT_AFTER
# The build folder of the test: the program of this build, the run in a folder of its own.
mkdir -p "$scratch/build/singlechip"
ln -s "$tool" "$scratch/build/singlechip/QV4736_MP_TOOL_V1"
picture="$scratch/run.png"
QV_PASS_LIMIT="${3:-600}" QV_BUILD_DIR="$scratch/build" QV_SNAPSHOT="$picture" "$src/cmake/run-singlechip.sh" >"$scratch/out" 2>"$scratch/err"
status=$?
echo "--- report"
cat "$scratch/out"
[ "$status" -eq 0 ] || fail "exit $status: $(tail -5 "$scratch/err")"
grep -q "^Passed ports (16): 1 (Size: [0-9]* MB)" "$scratch/out" || fail "the report does not pass all 16 ports"
grep -qx "Failed ports (0): none" "$scratch/out" || fail "the report lists failed ports"
grep -q "^Counters: pass 16, fail 0; " "$scratch/out" || fail "counters: $(grep Counters "$scratch/out")"
[ "$(grep -cE '^port[0-9]+: ok; mdir: ' "$scratch/out")" -eq 16 ] || fail "not every drive's volume is clean and listed"
[ -s "$picture" ] || fail "no picture"
exit $((failures > 0))
