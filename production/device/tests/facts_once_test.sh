#!/usr/bin/env bash
# The chip ids and the port result codes are each defined in one header of the device layer, and the
# CRC step in one source file; the production programs and the station library name them from there.
#   facts_once_test.sh <source folder>
set -uo pipefail
cd "$1" || exit 2
failures=0
sources() { grep -rlE "$1" production stationlink --include=*.cpp --include=*.h | grep -vE '/(tests|bench|fuzz)/'; }

for id in 0x31850801 0x31851109 0x34170100; do
  others=$(sources "$id" | grep -v '^production/device/chip_ids.h$')
  if [ -n "$others" ]; then
    echo "chip id $id written outside production/device/chip_ids.h:"; echo "$others"; failures=$((failures + 1))
  fi
done

# A result code is a port record's nErrorCode: an enum or constant of codes anywhere else is a second
# definition.
pattern='enum [A-Z_]*(ERROR|VERIFY)_CODE|constexpr int [A-Z0-9_]*_(ERROR|FAIL) = [0-9]|constexpr int k[A-Za-z]*(Code|TimeOut) = [0-9]'
others=$(for f in $(sources "$pattern" | grep -v '^production/device/port_error_codes.h$'); do
  grep -E "$pattern" "$f" | grep -qv 'IDC_' && echo "$f"
done)
if [ -n "$others" ]; then
  echo "result codes defined outside production/device/port_error_codes.h:"
  for f in $others; do grep -nE "$pattern" "$f" | grep -v 'IDC_' | sed "s|^|$f:|"; done
  failures=$((failures + 1))
fi
# The CRC-16 step has one body: any other file that defines it (return type, name, parameters, brace) is
# a copy.
crc='(uint16_t|WORD|USHORT|unsigned short|int|auto) +Crc16CcittUpdate *\([^;)]*\) *\{'
others=$(grep -rlzE "$crc" production stationlink --include=*.cpp --include=*.h | grep -vE '/(tests|bench|fuzz)/' |
  grep -v '^production/device/crc16_step.cpp$')
if [ -n "$others" ]; then
  echo "Crc16CcittUpdate defined outside production/device/crc16_step.cpp:"; echo "$others"; failures=$((failures + 1))
fi

# The FAT facts: the cluster limits that decide FAT12, FAT16 and FAT32 are written only in
# platform/fs/fat_types.h, and only platform/fs writes a boot sector's parameter block or an FSInfo
# sector. Every program folder and the rest of the platform are searched, comments left out.
fat_code() { grep -rlE "$1" production stationlink flashprobe diskmender qelpad singlechip mailbridge platform base \
  --include=*.cpp --include=*.h 2>/dev/null | grep -vE '/(tests|bench|fuzz)/'; }
limits='\b(4084|4085|65524|65525)\b|\b0[xX]0*[fF]{2,3}[45]\b'
others=$(for f in $(fat_code "$limits" | grep -v '^platform/fs/fat_types.h$'); do
  sed 's|//.*||' "$f" | grep -E "$limits" >/dev/null && echo "$f"
done)
if [ -n "$others" ]; then
  echo "FAT cluster limits written outside platform/fs/fat_types.h:"
  for f in $others; do sed 's|//.*||' "$f" | grep -nE "$limits" | sed "s|^|$f:|"; done
  failures=$((failures + 1))
fi
fsinfo='0[xX]41615252|0[xX]61417272'
others=$(fat_code "$fsinfo" | grep -v '^platform/fs/')
if [ -n "$others" ]; then
  echo "FSInfo sector written outside platform/fs:"; echo "$others"; failures=$((failures + 1))
fi
# A parameter-block writer puts 16- and 32-bit fields at offsets no directory entry or partition
# entry has (root entries 17, small total 19, total 32, FAT32's FAT size 36, root cluster 44, FSInfo
# 48, backup 50); two of them in one file are a writer.
bpb='\b(PutLe|Put|Le)(16|32)\( *[A-Za-z_][A-Za-z0-9_.]*(\(\))? *\+ *(17|19|32|36|44|48|50) *,'
others=$(for f in $(fat_code "$bpb" | grep -v '^platform/fs/'); do
  [ "$(sed 's|//.*||' "$f" | grep -oE "$bpb" | grep -oE '\+ *[0-9]+' | sort -u | wc -l)" -ge 2 ] && echo "$f"
done)
if [ -n "$others" ]; then
  echo "boot-sector parameter block written outside platform/fs:"; echo "$others"; failures=$((failures + 1))
fi
exit $((failures > 0))
