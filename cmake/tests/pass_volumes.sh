# Sourced by the pass tests.
# begin_pass_test <tool> <what> skips the test when the tool, fsck.fat or python3 is missing, and
# sets up what every pass test uses: $fsck, a $scratch folder removed at exit, $failures and fail,
# and an environment without a display or the run script's snapshot settings.
begin_pass_test() {
  [ -x "$1" ] || skip "$2 is not built in ${1%/*}"
  fsck=$(command -v fsck.fat || ls /usr/sbin/fsck.fat /sbin/fsck.fat 2>/dev/null | head -1)
  [ -n "$fsck" ] || skip "fsck.fat is not installed (dosfstools)"
  command -v python3 >/dev/null || skip "python3 is not installed"
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  failures=0
  unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM QV_SNAPSHOT_PRESS QV_SNAPSHOT_DELAY QV_WORLD
}
# begin_ap13_pass_test <build folder>: begin_pass_test for edition 1.3, with the build's program
# linked where cmake/run-ap13.sh looks for it under $scratch/build.
begin_ap13_pass_test() {
  local tool="$1/production/edition13/QV47XX_AP"
  begin_pass_test "$tool" "edition 1.3 of QV47XX_AP"
  mkdir -p "$scratch/build/production/edition13"
  ln -s "$tool" "$scratch/build/production/edition13/QV47XX_AP"
}
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# check_pass_volumes <state folder> <drives expected> cuts each drive's
# FAT volume out of its LBA store at the first partition of its MBR and runs `fsck.fat -n` ($fsck)
# on it in $scratch, reporting every fault through the test's fail function.
check_pass_volumes() {
  local state=$1 expected=$2 drives=0 image name start count
  for image in "$state"/*/media.img; do
    drives=$((drives + 1))
    name=$(basename "$(dirname "$image")")
    start=$(od -An -tu4 -j454 -N4 "$image" | tr -d ' ')
    count=$(od -An -tu4 -j458 -N4 "$image" | tr -d ' ')
    if [ -z "$start" ] || [ "$start" -eq 0 ] || [ "$count" -eq 0 ]; then
      fail "$name: no partition"
      continue
    fi
    # Whole-megabyte reads: sector-sized ones made the copy of 16 stores take minutes under load.
    dd if="$image" of="$scratch/volume.img" bs=1M iflag=skip_bytes,count_bytes skip=$((start * 512)) \
      count=$((count * 512)) conv=sparse status=none
    "$fsck" -n "$scratch/volume.img" >"$scratch/fsck.out" 2>&1 || fail "$name: fsck.fat -n: $(tail -3 "$scratch/fsck.out")"
    rm -f "$scratch/volume.img"
  done
  [ "$drives" -eq "$expected" ] || fail "$drives drives in $state"
}
