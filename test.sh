#!/usr/bin/env bash
# Builds the suite and runs every test; exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
# Let ccache share results between clones of the tree.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
./cmake/deps.sh
./cmake/check-layers.sh
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$(nproc)"
ctest --preset ci -j "$(nproc)"
