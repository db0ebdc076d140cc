#!/usr/bin/env bash
# The chip ids and the port result codes are each defined in one header below the programs, and the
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
# definition. The single-chip tool's own codes are another table (its own header) and are not searched.
pattern='enum [A-Z_]*(ERROR|VERIFY)_CODE|constexpr int [A-Z0-9_]*_(ERROR|FAIL) = [0-9]|constexpr int k[A-Za-z]*(Code|TimeOut) = [0-9]'
others=$(for f in $(grep -rlE "$pattern" production stationlink flashprobe platform base --include=*.cpp --include=*.h |
  grep -vE '/(tests|bench|fuzz)/' | grep -vxF base/port_result_codes.h); do
  grep -E "$pattern" "$f" | grep -qv 'IDC_' && echo "$f"
done)
if [ -n "$others" ]; then
  echo "result codes defined outside base/port_result_codes.h:"
  for f in $others; do grep -nE "$pattern" "$f" | grep -v 'IDC_' | sed "s|^|$f:|"; done
  failures=$((failures + 1))
fi
# The table of named codes is written once, and a code's name is given its number only there.
named='#define +QV_NAMED_PORT_ERROR_CODES|\b(OPEN_USB_HANDLE_ERROR|READ_WRITE_TEST_ERROR|UNKNOWN_ERROR|USER_STOP_ERROR) *= *[0-9]'
others=$(grep -rlE "$named" production stationlink flashprobe platform base --include=*.cpp --include=*.h |
  grep -vE '/(tests|bench|fuzz)/' | grep -vxF base/port_result_codes.h)
if [ -n "$others" ]; then
  echo "the named port result codes written outside base/port_result_codes.h:"; echo "$others"; failures=$((failures + 1))
fi
# The emulator is the witness: it keeps its own view of what a drive answers, never the programs' codes.
if grep -rqE '#include "(base/port_result_codes|production/device/port_error_codes)\.h"' emulator; then
  echo "the emulator takes the port result codes from the programs' header"; failures=$((failures + 1))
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

# Facts every program folder shares, each with one home below the programs. A file listed as still
# writing a fact of its own is let through until it takes the shared one; any other file fails.
programs="production stationlink flashprobe diskmender singlechip mailbridge qelpad"
program_sources() { grep -rlE "$1" $programs --include=*.cpp --include=*.h | grep -vE '/(tests|bench|fuzz)/'; }
# once <what> <home> <pattern> <files still writing it...>
once() {
  local what=$1 home=$2 pattern=$3
  shift 3
  local others
  others=$(program_sources "$pattern" | grep -vxF "$home")
  for still in "$@"; do others=$(echo "$others" | grep -vxF "$still"); done
  if [ -n "$others" ]; then
    echo "$what written outside $home:"; echo "$others"; failures=$((failures + 1))
  fi
}

once "chip ids" base/chip_ids.h '0x3185(0801|1109)|0x3417(0100|0200)'
# The emulator is the other side's witness: it keeps its own ids.
if grep -rqE '#include "base/chip_ids.h"' emulator; then
  echo "the emulator takes the chip ids from the programs' header"; failures=$((failures + 1))
fi

# The single-chip tool's port codes are named in its own header; a bare number is a second meaning.
bare=$(grep -rnE '\berrorCode *= *[0-9]' singlechip --include=*.cpp --include=*.h | grep -vE '/(tests|bench|fuzz)/')
if [ -n "$bare" ]; then
  echo "single-chip error codes assigned as bare numbers:"; echo "$bare"; failures=$((failures + 1))
fi

# A local byte-order helper: a definition named by width and order (Be32, PutLe16, Put16, GetU32,
# ReadU32BE...), on one line or more, that does not hand over to base's.
byte_order='^\s*(static |inline |constexpr )*[A-Za-z_:0-9<>]+[ *&]+(Put|Get|Read|Write|Store|Load)?(Be|Le|Big|Little|U|BE|LE)?(16|24|32|64)(BE|LE|Be|Le)?\s*\(([^;]*$|[^;)]*\)\s*\{)'
local_order=$(for f in $(program_sources "$byte_order"); do
  grep -nE "$byte_order" "$f" | grep -v 'qv::' | sed "s|^|$f:|"
done)
if [ -n "$local_order" ]; then
  echo "byte order defined outside base/byte_order.h:"; echo "$local_order"; failures=$((failures + 1))
fi

# The civil-date arithmetic (days of a 400-year era) lives with the platform's time calls.
civil='146097|719468'
others=$(grep -rlE "$civil" $programs platform --include=*.cpp --include=*.h | grep -vE '/(tests|bench|fuzz)/' |
  grep -vxF platform/win/time_info.cpp)
if [ -n "$others" ]; then
  echo "civil-date conversion outside platform/win/time_info.cpp:"; echo "$others"; failures=$((failures + 1))
fi

# A port record's result code is assigned by its name; a bare number (other than 0, the pass) is a
# second meaning of it.
bare=$(grep -rnE '\bnErrorCode *= *([1-9]|0[0-9xX])' production --include=*.cpp --include=*.h | grep -vE '/(tests|bench|fuzz)/')
if [ -n "$bare" ]; then
  echo "port result codes assigned as bare numbers:"; echo "$bare"; failures=$((failures + 1))
fi

# The code bank's checksum seed: one rule, in the code bank (comments left out).
seed='0[xX]4[aA][bB][aA]\b'
others=$(for f in $(program_sources "$seed" | grep -vxF production/config/code_bank.cpp); do
  sed 's|//.*||' "$f" | grep -qE "$seed" && echo "$f"
done)
if [ -n "$others" ]; then
  echo "code-bank checksum seed written outside production/config/code_bank.cpp:"; echo "$others"; failures=$((failures + 1))
fi

# Reading decimal digits from text: base/leading_number.h has one function per reading rule.
# FlashProbe's script fields are read whole (any other character refuses the field), not as a
# leading number.
once "a leading-number reading" base/leading_number.h "\* *10 *\+ *([A-Za-z0-9_:<> ]*\()?\(?\*?[a-z]+(\+\+|\[[a-z]+\])? *- *'0'" \
  flashprobe/script_parse.cpp
# Replacing a file by moving a temporary over it has one home: platform/win/replace_file.* for
# program paths, base/replace_file.h for host paths. A move that may replace (MoveFileEx, any
# POSIX rename, ReplaceByRename) anywhere else fails, apart from the calls' own definitions and the
# moves listed here with the reason they are not a temporary put over its target.
replacing='(^|[^A-Za-z0-9_])(MoveFileEx|(std::|::|fs::|filesystem::)?rename|ReplaceByRename) *\('
others=$(grep -rnE "$replacing" $programs platform --include=*.cpp --include=*.h | grep -vE '^[^:]*/(tests|bench|fuzz)/' |
  grep -vE '^[^:]*:[0-9]+: *//' |
  grep -vE '^platform/win/replace_file\.(h|cpp):' |
  grep -vE '^platform/win/files\.(h|cpp):' | # MoveFileEx and ReplaceByRename themselves
  grep -vE '^platform/win/file_paths\.h:' |
  grep -vE '^platform/machine/host_fs\.cpp:' |              # a host folder's rename and replace
  grep -vE '^platform/zip/zip_archive_io\.cpp:' |           # loaded by path: only Win32 calls resolve there
  grep -vE '^platform/machine/host_machine\.cpp:.*aside' |   # an unreadable registry kept for inspection
  grep -vE '^qelpad/file_encrypt_zip\.cpp:' || true)        # an extracted file moved in, its old one kept aside
if [ -n "$others" ]; then
  echo "a file replaced by a move outside platform/win/replace_file and base/replace_file.h:"; echo "$others"
  failures=$((failures + 1))
fi
exit $((failures > 0))
