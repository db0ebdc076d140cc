#!/usr/bin/env bash
# Builds one fuzz target with clang++ (libFuzzer, AddressSanitizer, UBSan) into the build tree and
# runs it for a bounded time; fails on a crash, skips without clang++. The code under test is
# compiled with the target for coverage; everything else comes from the libraries the build made.
# Usage: run_linked_fuzzer.sh <source root> <build folder> <seconds> <target> <fuzz folder>
#                             <code under test, comma-separated> <libraries...>
set -euo pipefail
source "$(dirname "$0")/fuzz_runner.sh" "$@"
fuzz_need_clang
fuzz_need_libfuzzer
target=$4
here=$5
IFS=, read -r -a code <<<"$6"
# The libraries as one group: their order on the line does not matter.
sources=("${code[@]}" -Wl,--start-group "${@:7}" -Wl,--end-group -lpthread)
headers=()
for file in "${code[@]}"; do
  [ -f "${file%.cpp}.h" ] && headers+=("${file%.cpp}.h")
done
fuzz_run "$target"
