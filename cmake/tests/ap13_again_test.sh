#!/usr/bin/env bash
# Edition 1.3's two passes as `./run.sh ap13` runs them (cmake/run-ap13.sh), three lots each: the
# second produces the drives the first produced, from the state they were left in, and must pass all
# 16 again.
#   ap13_again_test.sh <source folder> <build folder>
set -uo pipefail
src=$1
source "$(dirname "$0")/skip.sh"
source "$(dirname "$0")/pass_volumes.sh"
begin_ap13_pass_test "$2"
(cd "$scratch" && QV_BUILD_DIR="$scratch/build" QV_SNAPSHOT="$scratch/pass13.png" QV_PASS_LIMIT=420 QV_PASSES=2 \
  "$src/cmake/run-ap13.sh") >"$scratch/out" 2>"$scratch/err"
status=$?
echo "--- report"
cat "$scratch/out"
[ "$status" -eq 0 ] || fail "exit $status: $(tail -5 "$scratch/err")"

# The second pass's report, after its heading.
sed -n '/^== Pass 2 of 2 on the same drives$/,$p' "$scratch/out" >"$scratch/second"
[ -s "$scratch/second" ] || fail "no second pass"
all=$(seq -s ' ' 1 16)
sed -n '/^== The pass, 3 lots on the line:$/,$p' "$scratch/second" >"$scratch/pass"
grep -qx "Passed ports (16): $all" "$scratch/pass" || fail "the second pass does not pass all 16 ports"
grep -qx "Failed ports (0): none" "$scratch/pass" || fail "the second pass fails ports"
for n in 4 4 8; do
  grep -qx "Volumes: fsck.fat -n passed on all $n drives" "$scratch/second" || fail "the second pass's volumes of a lot of $n"
done
grep -q "(32 lines, 32 passed, 32 different serials)$" "$scratch/second" || fail "the daily log after both passes"

# The handler's transcript of each lot of the second pass: every port's code 00.
ack="START_TEST_ACK  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
state="$scratch/build/pass13/worlds/line16_e13.json.state"
for world in line16_e13 line16_e13_lot2 line16_e13_lot3; do
  transcript="$state/com1-handler.$world.txt"
  grep -q "< $ack\$" "$transcript" || fail "$world: no all-pass acknowledgement: $(grep START_TEST_ACK "$transcript")"
done
check_pass_volumes "$state" 16

[ "$failures" -eq 0 ] && echo "edition 1.3 second pass on the same drives: all checks passed"
exit $((failures > 0))
