#!/usr/bin/env bash
# Runs the README's examples as a newcomer types them, against an already-built tree:
#   readme_examples_test.sh <source folder> <build folder>
# The run script is cmake/run-production.sh (what ./run.sh ends in, without its build step).
set -uo pipefail
src=$1
build=$2
tool="$build/production/run/QV47XX_AP"
if [ ! -x "$tool" ]; then
  echo "QV47XX_AP is not built in $build"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
n=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# Headless, as on a server: no display, quick snapshot.
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM QV_SNAPSHOT_PRESS
export QV_BUILD_DIR="$build" QV_SNAPSHOT_DELAY=1

# run <folder> <out> <command...>: runs with the given environment from <folder>.
run() {
  local folder=$1 out=$2
  shift 2
  (cd "$folder" && env "$@") >"$out.stdout" 2>"$out.stderr"
}

# 1. "QV_WORLD=install/worlds/empty.json ./run.sh" from the top of the tree, and the same world
#    named from inside install/: either way the picture is this run's.
for case in "$src|install/worlds/empty.json|$src/cmake/run-production.sh" \
            "$src/install|worlds/empty.json|../cmake/run-production.sh"; do
  IFS='|' read -r folder world script <<<"$case"
  out="$scratch/run$((++n))"
  picture="$scratch/picture$n.png"
  run "$folder" "$out" QV_WORLD="$world" QV_SNAPSHOT="$picture" "$script"
  status=$?
  [ "$status" -eq 0 ] || fail "QV_WORLD=$world from $folder: exit $status: $(cat "$out.stderr")"
  grep -q "cannot read" "$out.stderr" && fail "QV_WORLD=$world from $folder: $(cat "$out.stderr")"
  [ -s "$picture" ] || fail "QV_WORLD=$world from $folder: no picture at $picture"
  [ -e "$src/install/worlds/empty.json.state" ] && fail "QV_WORLD=$world from $folder: state written into install/"
  grep -qx "Snapshot: $picture (control dump: $picture.txt)" "$out.stdout" ||
    fail "QV_WORLD=$world from $folder: the picture's path is not printed: $(cat "$out.stdout")"
done

# 2. A world that cannot be read: the error names it and no picture (old or new) is announced.
picture="$scratch/picture1.png"
run "$src" "$scratch/missing" QV_WORLD=install/worlds/no-such-line.json QV_SNAPSHOT="$picture" \
  "$src/cmake/run-production.sh"
status=$?
[ "$status" -ne 0 ] || fail "a missing world ends with status 0"
grep -q "$src/install/worlds/no-such-line.json" "$scratch/missing.stderr" ||
  fail "a missing world is not named: $(cat "$scratch/missing.stderr")"
grep -q "Snapshot:" "$scratch/missing.stdout" && fail "a failed run announces a picture: $(cat "$scratch/missing.stdout")"
[ -e "$picture" ] && fail "the previous run's picture is left to pass for this one's"

# 3. No display and no QV_SNAPSHOT: the program says so at once instead of running invisibly.
world="$scratch/world.json"
cp "$src/install/worlds/empty.json" "$world"
(cd "$scratch" && QV_WORLD="$world" exec "$tool") >"$scratch/nodisplay.stdout" 2>"$scratch/nodisplay.stderr" &
pid=$!
for _ in $(seq 600); do
  grep -q "no display" "$scratch/nodisplay.stderr" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
grep -q "no display" "$scratch/nodisplay.stderr" || fail "no word of the missing display: $(cat "$scratch/nodisplay.stderr")"
grep -q "QV_SNAPSHOT=<file.png>" "$scratch/nodisplay.stderr" || fail "no hint how to get a picture"
grep -q "DISPLAY" "$scratch/nodisplay.stderr" || fail "no hint how to get a window"

# 4. "./run.sh --pass" on a line without an automatic handler: nothing would start the pass, so the
#    script says so at once and names the world instead of waiting headless for the pass's end.
picture="$scratch/nohandler.png"
run "$src" "$scratch/nohandler" QV_WORLD=install/worlds/empty.json QV_SNAPSHOT="$picture" timeout 120 \
  "$src/cmake/run-production.sh" --pass
status=$?
[ "$status" -ne 0 ] && [ "$status" -ne 124 ] || fail "--pass without a handler: exit $status"
grep -q "$src/install/worlds/empty.json has no automatic handler" "$scratch/nohandler.stderr" ||
  fail "--pass without a handler: $(cat "$scratch/nohandler.stderr")"
[ -e "$picture" ] && fail "--pass without a handler left a picture"

# 5. A refused pass changes nothing: the previous pass's folder stays as it was.
mkdir -p "$build/pass"
echo kept >"$build/pass/earlier-pass"
run "$src" "$scratch/refused" QV_WORLD=install/worlds/empty.json timeout 120 "$src/cmake/run-production.sh" --pass
[ -f "$build/pass/earlier-pass" ] || fail "a refused pass wiped the previous pass"

# 6. A second ./run.sh while a pass holds its working folder is refused at once, says why, and
#    changes nothing.
exec {held}>>"$build/pass.lock"
if flock -n "$held"; then
  run "$src" "$scratch/second" timeout 120 "$src/cmake/run-production.sh" --pass
  status=$?
  [ "$status" -eq 3 ] || fail "a second pass on a busy working folder: exit $status"
  grep -q "Another ./run.sh is using $build/pass" "$scratch/second.stderr" ||
    fail "a second pass does not say why it is refused: $(cat "$scratch/second.stderr")"
  [ -f "$build/pass/earlier-pass" ] || fail "a refused second pass wiped the first one's folder"
else
  fail "the pass folder's lock is held by another run"
fi
exec {held}>&-
rm -f "$build/pass/earlier-pass"

# 7. A pass that never ends (its handler announces the lot and never starts the test) is stopped at
#    the limit the script prints, and reported.
python3 - "$src/install/worlds/line16.json" "$scratch/nostart.json" <<'EOF'
import json, sys
world = json.load(open(sys.argv[1]))
world["drives"]["D"] = sys.argv[2].rsplit("/", 1)[0]
for port in world["serial"]["ports"]:
    port["script"] = [step for step in port["script"] if "START_TEST" not in step.get("send", "")]
json.dump(world, open(sys.argv[2], "w"))
EOF
run "$src" "$scratch/endless" QV_WORLD="$scratch/nostart.json" QV_PASS_LIMIT=3 timeout 120 \
  "$src/cmake/run-production.sh" --pass
status=$?
[ "$status" -eq 124 ] || fail "a pass past its limit: exit $status"
grep -q "within 3 s (QV_PASS_LIMIT)" "$scratch/endless.stdout" || fail "the limit is not printed: $(cat "$scratch/endless.stdout")"
grep -q "has not ended within 3 s: it is stopped" "$scratch/endless.stderr" ||
  fail "the stop is not said: $(cat "$scratch/endless.stderr")"
grep -q "^== Production pass" "$scratch/endless.stdout" || fail "no report after the stop: $(cat "$scratch/endless.stdout")"

[ "$failures" -eq 0 ] && echo "README examples: all passed"
exit $((failures > 0))
