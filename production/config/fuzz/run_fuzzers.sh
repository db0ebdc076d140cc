#!/usr/bin/env bash
# Builds the configuration fuzz targets with clang++ (libFuzzer, AddressSanitizer, UBSan) into the
# build tree and runs each for a bounded time; fails on any crash. Without clang++ or libFuzzer it exits 77 (skipped).
# Usage: run_fuzzers.sh <source root> <build folder> [seconds per target]
set -euo pipefail
source "$(dirname "$0")/../../../platform/fuzz/fuzz_runner.sh" "$@"
fuzz_need_clang
fuzz_need_libfuzzer
here="$root/production/config/fuzz"
sources=(
  "$root/production/config/production_config.cpp" "$root/production/config/config_parse.cpp"
  "$root/production/config/code_bank_names.cpp" "$root/production/config/flash_list.cpp"
  "$root/platform/dev/image_hex.cpp" "$root/production/device/crc16_step.cpp"
  "$root/platform/win/cstring.cpp")
headers=("$root"/production/config/*.h)
fuzz_run config flash_list hex_image codebank_index
