# Sourced by the fuzz runners with their arguments: <source root> <build folder> [seconds per
# target]. Sets root, out and seconds; the caller then sets here (the folder of fuzz_<target>.cpp
# and corpus/<target>), sources (the code under test) and headers (whose change also forces a
# rebuild) before fuzz_run.
root=${1:?source root}
out=${2:?build folder}
seconds=${3:-10}

# Leaves the runner with success when there is no clang++.
fuzz_need_clang() {
  if ! command -v clang++ >/dev/null 2>&1; then
    echo "clang++ not found: fuzz targets skipped"
    exit 0
  fi
}

# Leaves the runner with success when clang++ cannot link libFuzzer.
fuzz_need_libfuzzer() {
  mkdir -p "$out"
  probe="$out/probe.cpp"
  echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe"
  if ! clang++ -fsanitize=fuzzer,address "$probe" -o "$out/probe" >/dev/null 2>&1; then
    echo "clang++ has no libFuzzer runtime: fuzz targets skipped"
    exit 0
  fi
}

# Builds each named target when it is older than its code, runs it for the bounded time and fails
# when any of them crashed.
fuzz_run() {
  mkdir -p "$out"
  status=0
  for target in "$@"; do
    exe="$out/fuzz_$target"
    rebuild=0
    [ -x "$exe" ] || rebuild=1
    for src in "$here/fuzz_$target.cpp" "${sources[@]}" "${headers[@]}"; do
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
  return $status
}
