#!/usr/bin/env bash
# Builds the emulator's fuzz targets with clang++ (libFuzzer, AddressSanitizer, UBSan) into the
# build tree and runs each for a bounded time; fails on any crash. Without clang++ or libFuzzer it exits 77 (skipped).
# Usage: run_fuzzers.sh <source root> <build folder> [seconds per target]
set -euo pipefail
source "$(dirname "$0")/../../platform/fuzz/fuzz_runner.sh" "$@"
fuzz_need_clang
fuzz_need_libfuzzer
here="$root/emulator/fuzz"
mapfile -t sources < <(find "$root/emulator" -maxdepth 1 -name '*.cpp' | sort)
headers=("$root"/emulator/*.h)
fuzz_run world commands
