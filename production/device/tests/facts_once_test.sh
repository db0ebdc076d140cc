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
exit $((failures > 0))
