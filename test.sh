#!/usr/bin/env bash
# Builds the suite and runs every test: the normal build (warnings are errors), the whole suite under
# AddressSanitizer+UBSan, and the threaded tests under ThreadSanitizer. Each preset has its own
# build folder. Exits non-zero on any failure.
# Usage: ./test.sh [preset...]   (default: ci asan tsan)
set -euo pipefail
cd "$(dirname "$0")"
# Let ccache share results between clones of the tree.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
jobs=${QV_JOBS:-$(nproc)}
./cmake/deps.sh
cmake --preset ci >/dev/null && ./cmake/check-layers.sh
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(ci asan tsan)
for preset in "${presets[@]}"; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
