#!/usr/bin/env bash
# Builds the suite and runs every test; exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
# Let ccache share results between clones of the tree.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
./cmake/deps.sh
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$(nproc)"
ctest --preset ci -j "$(nproc)"
# The flash engine's tests again under AddressSanitizer and UBSan.
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$(nproc)" --target proddev_flash_engine_test proddev_flash_engine_setup_test \
  proddev_flash_engine_tables_test
ctest --preset asan -j "$(nproc)"
