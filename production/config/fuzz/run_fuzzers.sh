#!/usr/bin/env bash
# Builds the configuration fuzz targets with clang++ (libFuzzer, AddressSanitizer, UBSan) into the
# build tree and runs each for a bounded time; fails on any crash. Skips when clang++ is absent.
# Usage: run_fuzzers.sh <source root> <build folder> [seconds per target]
set -euo pipefail
root=${1:?source root}
out=${2:?build folder}
seconds=${3:-10}
if ! command -v clang++ >/dev/null 2>&1; then
  echo "clang++ not found: fuzz targets skipped"
  exit 0
fi
mkdir -p "$out"
probe="$out/probe.cpp"
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe"
if ! clang++ -fsanitize=fuzzer,address "$probe" -o "$out/probe" >/dev/null 2>&1; then
  echo "clang++ has no libFuzzer runtime: fuzz targets skipped"
  exit 0
fi
here="$root/production/config/fuzz"
sources=(
  "$root/production/config/production_config.cpp" "$root/production/config/config_parse.cpp"
  "$root/production/config/code_bank_names.cpp" "$root/production/config/flash_list.cpp"
  "$root/production/config/image_hex.cpp" "$root/platform/win/cstring.cpp")
mkdir -p "$out"
status=0
for target in config flash_list hex_image codebank_index; do
  exe="$out/fuzz_$target"
  rebuild=0
  [ -x "$exe" ] || rebuild=1
  for src in "$here/fuzz_$target.cpp" "${sources[@]}" "$root"/production/config/*.h; do
    [ "$src" -nt "$exe" ] && rebuild=1
  done
  if [ $rebuild = 1 ]; then
    echo "building fuzz_$target"
    clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
      -I"$root" "$here/fuzz_$target.cpp" "${sources[@]}" -o "$exe"
  fi
  corpus="$out/corpus_$target"
  mkdir -p "$corpus"
  echo "running fuzz_$target for ${seconds}s"
  if ! (cd "$out" && "$exe" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 \
        "$corpus" "$here/corpus/$target" >"$out/fuzz_$target.log" 2>&1); then
    echo "fuzz_$target failed; see $out/fuzz_$target.log"
    tail -40 "$out/fuzz_$target.log"
    status=1
  fi
done
exit $status
