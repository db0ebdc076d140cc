# Sourced by the fuzz runners with their arguments: <source root> <build folder> [seconds per
# target]. Sets root, out and seconds; the caller then sets here (the folder of fuzz_<target>.cpp
# and corpus/<target>), sources (the code under test) and headers (whose change also forces a
# rebuild) before fuzz_run.
root=${1:?source root}
out=${2:?build folder}
seconds=${3:-10}

# A missing tool ends the runner with 77, which CTest reports as skipped; with QV_REQUIRE_TOOLS=1
# (the ci presets, whose ./test.sh installs the tools) it is a failure.
fuzz_missing_tool() {
  if [ "${QV_REQUIRE_TOOLS:-0}" = 1 ] || [ "${CI:-}" = true ]; then
    echo "$1: fuzz targets cannot run (cmake/deps.sh installs the tools)"
    exit 1
  fi
  echo "$1: fuzz targets skipped"
  exit 77
}

fuzz_need_clang() {
  command -v clang++ >/dev/null 2>&1 || fuzz_missing_tool "clang++ not found"
}

fuzz_need_libfuzzer() {
  mkdir -p "$out"
  # Targets of one folder run at once under CTest: each probes with files of its own.
  probe="$out/probe.$$"
  echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe.cpp"
  if ! clang++ -fsanitize=fuzzer,address "$probe.cpp" -o "$probe" >/dev/null 2>&1; then
    rm -f "$probe.cpp" "$probe"
    fuzz_missing_tool "clang++ has no libFuzzer runtime"
  fi
  rm -f "$probe.cpp" "$probe"
}

# Compiles each .cpp of the sources once into $out/obj (shared by every target of the runner), when it is
# older than its source or a header, several at a time: a loaded machine builds them within the
# test's time. Two targets may compile one object at once: each writes its own temporary file and
# the rename is atomic.
fuzz_objects() {
  mkdir -p "$out/obj"
  objects=()
  local stale=()
  for src in "${sources[@]}"; do
    if [[ $src != *.cpp ]]; then
      objects+=("$src")  # a library or a linker flag
      continue
    fi
    local obj="$out/obj/$(echo "${src#"$root"/}" | tr / _).o"
    objects+=("$obj")
    local rebuild=0
    [ -f "$obj" ] || rebuild=1
    for dep in "$src" "${headers[@]}"; do
      [ "$dep" -nt "$obj" ] && rebuild=1
    done
    [ $rebuild = 1 ] && stale+=("$src" "$obj")
  done
  [ ${#stale[@]} -eq 0 ] && return 0
  echo "compiling $((${#stale[@]} / 2)) sources"
  local jobs=$(($(nproc) / 2))
  [ "$jobs" -ge 1 ] || jobs=1
  printf '%s\0' "${stale[@]}" | xargs -0 -n 2 -P "$jobs" sh -c \
    'clang++ -std=c++20 -g -O1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined \
       -I"$0" -c "$1" -o "$2.tmp.$$" && mv "$2.tmp.$$" "$2"' "$root"
}

# Builds each named target when it is older than its code, runs it for the bounded time and fails
# when any of them crashed.
fuzz_run() {
  mkdir -p "$out"
  fuzz_objects
  status=0
  for target in "$@"; do
    exe="$out/fuzz_$target"
    rebuild=0
    [ -x "$exe" ] || rebuild=1
    for src in "$here/fuzz_$target.cpp" "${objects[@]}" "${headers[@]}"; do
      [ "$src" -nt "$exe" ] && rebuild=1
    done
    if [ $rebuild = 1 ]; then
      echo "building fuzz_$target"
      clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
        -I"$root" "$here/fuzz_$target.cpp" "${objects[@]}" -o "$exe"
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
