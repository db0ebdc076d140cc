#!/usr/bin/env bash
# Builds edition 1.3's configuration fuzz targets with clang++ (libFuzzer, AddressSanitizer, UBSan)
# into the build tree and runs each for a bounded time; fails on any crash. Without clang++ or
# libFuzzer it exits 77 (skipped).
# Usage: run_fuzzers.sh <source root> <build folder> [seconds per target]
set -euo pipefail
source "$(dirname "$0")/../../../../platform/fuzz/fuzz_runner.sh" "$@"
fuzz_need_clang
fuzz_need_libfuzzer
here="$root/production/edition13/config/fuzz"
sources=(
  "$root/production/edition13/config/config13_read.cpp" "$root/production/edition13/config/config13_write.cpp"
  "$root/production/edition13/config/config13_defaults.cpp" "$root/production/edition13/config/code_bank13_index.cpp"
  "$root/production/config/production_config.cpp" "$root/production/config/config_parse.cpp"
  "$root/platform/win/cstring.cpp")
headers=("$root"/production/edition13/config/*.h "$root"/production/config/*.h)
fuzz_run config13 codebank_index13
