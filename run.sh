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
cmake --build --preset default -j "$(nproc)"
exec "./cmake/run-$prog.sh" "$@"
