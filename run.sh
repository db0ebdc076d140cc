#!/usr/bin/env bash
# Builds the suite and starts the production tool on the emulated 16-port line of install/.
set -euo pipefail
# A relative world or picture path is the user's, from where the user stands.
for var in QV_WORLD QV_SNAPSHOT; do
  if [ -n "${!var:-}" ] && [ "${!var#/}" = "${!var}" ]; then export "$var=$PWD/${!var}"; fi
done
cd "$(dirname "$0")"
# ./run.sh <program> runs cmake/run-<program>.sh; the production tool is the default.
prog=production
if [ -n "${1:-}" ] && [ "${1#-}" = "$1" ] && [ -f "cmake/run-$1.sh" ]; then prog=$1; shift; fi
# Let ccache share results between clones of the tree.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
./cmake/deps.sh
cmake --preset default >/dev/null
# Only what the program's run needs: its script names its targets on a "# targets:" line (./test.sh
# builds the rest: the tests and benchmarks).
targets=$(sed -n 's/^# targets: *//p' "cmake/run-$prog.sh" | head -1)
if [ -n "$targets" ]; then
  # shellcheck disable=SC2086 # one word per target
  cmake --build --preset default -j "$(nproc)" --target $targets
else
  cmake --build --preset default -j "$(nproc)"
fi
exec "./cmake/run-$prog.sh" "$@"
