#!/usr/bin/env bash
# Builds the index loader's fuzz target with clang++ (libFuzzer, AddressSanitizer, UBSan) and runs it
# for a bounded time; fails on any crash. Without clang++ or libFuzzer it exits 77 (skipped).
# Usage: run_fuzzers.sh <source root> <build folder> [seconds per target]
set -euo pipefail
source "$(dirname "$0")/../../platform/fuzz/fuzz_runner.sh" "$@"
fuzz_need_clang
fuzz_need_libfuzzer
here="$root/mailbridge/fuzz"
sources=("$root/mailbridge/mail_index.cpp")
headers=("$root"/mailbridge/sync_index.h)
fuzz_run index_loader
