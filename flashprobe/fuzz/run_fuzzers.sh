#!/usr/bin/env bash
# Builds the flat flash list reader's and the script parser's fuzz targets with clang++ (libFuzzer, AddressSanitizer, UBSan)
# and runs it for a bounded time; fails on any crash. Without clang++ or libFuzzer it exits 77 (skipped).
# Usage: run_fuzzers.sh <source root> <build folder> [seconds per target]
set -euo pipefail
source "$(dirname "$0")/../../platform/fuzz/fuzz_runner.sh" "$@"
fuzz_need_clang
fuzz_need_libfuzzer
here="$root/flashprobe/fuzz"
sources=("$root/flashprobe/flash_list_parse.cpp" "$root/flashprobe/script_parse.cpp")
headers=("$root"/flashprobe/flash_list_flat.h "$root"/flashprobe/script_entry.h)
fuzz_run flash_list_flat script_parse
