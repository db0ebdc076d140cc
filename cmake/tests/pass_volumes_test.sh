#!/usr/bin/env bash
# The pass tests' volume judge (pass_volumes.sh) on stores made here by mkfs.fat: a clean volume
# behind an MBR partition passes, the same volume with its two FATs disagreeing and a store without
# a partition fail, and a missing drive is counted. The stores are as large and as sparse as a
# pass's (512 MB), so the judge's copy stays whole-megabyte reads.
#   pass_volumes_test.sh
set -uo pipefail
source "$(dirname "$0")/skip.sh"
source "$(dirname "$0")/pass_volumes.sh"
fsck=$(command -v fsck.fat || ls /usr/sbin/fsck.fat /sbin/fsck.fat 2>/dev/null | head -1)
mkfs=$(command -v mkfs.fat || ls /usr/sbin/mkfs.fat /sbin/mkfs.fat 2>/dev/null | head -1)
[ -n "$fsck" ] && [ -n "$mkfs" ] || skip "fsck.fat or mkfs.fat is not installed (dosfstools)"
command -v python3 >/dev/null || skip "python3 is not installed"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
faults=()
fail() { faults+=("$*"); }
problems=0
expect() {  # expect <case> <faults wanted, one per line; empty for none>
  local got
  got=$(printf '%s\n' "${faults[@]+"${faults[@]}"}" | sed '/^$/d')
  if [ "$got" != "$2" ]; then
    echo "FAIL $1: got [$got], wanted [$2]"
    problems=$((problems + 1))
  fi
  faults=()
}

# store <folder> <partition start sector or 0>: a 512 MB sparse store whose partition holds a
# FAT32 volume from mkfs.fat reaching to the store's end.
store() {
  local dir=$1 start=$2 sectors=$((512 * 2048))
  mkdir -p "$dir"
  truncate -s $((sectors * 512)) "$dir/media.img"
  [ "$start" -eq 0 ] && return
  truncate -s $(((sectors - start) * 512)) "$scratch/vol.img"
  "$mkfs" -F 32 -i 12345678 "$scratch/vol.img" >/dev/null
  dd if="$scratch/vol.img" of="$dir/media.img" bs=1M seek=$((start * 512)) oflag=seek_bytes conv=sparse,notrunc status=none
  python3 - "$dir/media.img" "$start" $((sectors - start)) <<'PY'
import struct, sys
path, start, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(path, "r+b") as f:
    f.seek(446)
    f.write(bytes([0x00, 0, 0, 0, 0x0C, 0, 0, 0]) + struct.pack("<II", start, count))
    f.seek(510)
    f.write(b"\x55\xaa")
PY
}

store "$scratch/line/port01" 2048
store "$scratch/line/port02" 2048
check_pass_volumes "$scratch/line" 2
expect "two clean volumes" ""

# port02's first FAT gets a cluster entry the second one lacks: fsck.fat -n reports the difference.
reserved=$(od -An -tu2 -j$((2048 * 512 + 14)) -N2 "$scratch/line/port02/media.img" | tr -d ' ')
printf '\xff\xff\xff\x0f' | dd of="$scratch/line/port02/media.img" bs=1 seek=$(((2048 + reserved) * 512 + 4 * 100)) \
  conv=notrunc status=none
check_pass_volumes "$scratch/line" 3
got=$(printf '%s\n' "${faults[@]+"${faults[@]}"}")
case "$got" in
  "port02: fsck.fat -n: "*$'\n'"2 drives in $scratch/line") faults=() ;;
  *) echo "FAIL a damaged FAT and a missing drive: got [$got]"; problems=$((problems + 1)); faults=() ;;
esac

store "$scratch/bare/port01" 0
check_pass_volumes "$scratch/bare" 1
expect "no partition" "port01: no partition"

[ "$problems" -eq 0 ] && echo "pass volume judge: all cases as wanted"
exit $((problems > 0))
