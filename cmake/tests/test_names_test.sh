#!/usr/bin/env bash
# Test names must not change between builds: a value-parameterized case whose parameter prints
# as raw bytes ("24-byte object <...>") carries pointer values in its CTest name.
# Usage: test_names_test.sh <build dir>
set -euo pipefail
build=${1:?build dir}
names=$(ctest --test-dir "$build" -N)
count=$(grep -c '^ *Test *#' <<<"$names" || true)
if [ "${count:-0}" -eq 0 ]; then
  echo "FAIL: ctest lists no tests in $build"
  exit 1
fi
bad=$(grep -E 'byte object|GetParam\(\) = [0-9]+-byte' <<<"$names" || true)
if [ -n "$bad" ]; then
  echo "FAIL: test names that print their parameter as raw bytes:"
  echo "$bad"
  exit 1
fi
echo "ok: $count test names, none with raw parameter bytes"
