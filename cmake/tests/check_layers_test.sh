#!/usr/bin/env bash
# The layer check against small trees: each case is one file with one include, and whether the
# check must reject it.
set -uo pipefail
check=$(cd "$(dirname "$0")/.." && pwd)/check-layers.sh
failures=0

# file | include | expected (reject/accept)
cases=(
  "base/a.h|platform/win/win_types.h|reject"
  "base/a.h|base/byte_order.h|accept"
  "emulator/drive.cpp|platform/dev/device_registry.h|reject"
  "emulator/drive.cpp|platform/linux/termios_line.h|reject"
  "emulator/drive.cpp|base/scsi_transport.h|accept"
  "emulator/tests/a_test.cpp|testing/doubles/mock_scsi_transport.h|accept"
  "emulator/tests/a_test.cpp|production/device/vendor_cmd.h|reject"
  "platform/dev/a.cpp|production/run/tool_dialog.h|reject"
  "platform/dev/tests/a_test.cpp|production/run/tool_dialog.h|reject"
  "platform/dev/a.cpp|emulator/world.h|reject"
  "platform/dev/a.cpp|testing/doubles/mock_scsi_transport.h|reject"
  "platform/dev/tests/a_test.cpp|emulator/world.h|accept"
  "platform/machine/a.cpp|emulator/world.h|accept"
  "platform/linux/a.cpp|platform/dev/device_registry.h|reject"
  "platform/linux/a.cpp|base/full_io.h|accept"
  "testing/doubles/a.cpp|emulator/drive.h|reject"
  "testing/doubles/a.cpp|platform/dev/device_registry.h|accept"
  "production/run/a.cpp|emulator/drive.h|reject"
  "production/run/a.cpp|platform/linux/sg_io.h|reject"
  "production/run/a.cpp|testing/doubles/memory_scsi_device.h|reject"
  "production/run/a.cpp|platform/machine/machine_select.h|accept"
  "production/run/tests/a_test.cpp|emulator/drive.h|accept"
  "production/run/tests/a_test.cpp|platform/linux/sg_io.h|reject"
  "stationlink/a.cpp|emulator/world.h|reject"
  "production/run/a.cpp|nlohmann/json.hpp|accept"
)

for c in "${cases[@]}"; do
  IFS='|' read -r file include expected <<<"$c"
  tree=$(mktemp -d)
  mkdir -p "$tree"/{base,emulator,platform/win,testing,production,stationlink} "$tree/$(dirname "$file")"
  printf '#include <vector>\n#include "%s"\n' "$include" >"$tree/$file"
  if "$check" "$tree" >/dev/null 2>&1; then got=accept; else got=reject; fi
  if [[ $got != "$expected" ]]; then
    echo "FAIL: $file including $include: expected $expected, got $got"
    failures=$((failures + 1))
  fi
  rm -rf "$tree"
done

# The error names the file, the line and the include.
tree=$(mktemp -d)
mkdir -p "$tree/emulator" "$tree/platform/dev"
printf '// x\n#include "platform/dev/x.h"\n' >"$tree/emulator/b.cpp"
out=$("$check" "$tree" 2>/dev/null)
[[ $out == *'emulator/b.cpp:2: includes "platform/dev/x.h"'* ]] || { echo "FAIL: message was: $out"; failures=$((failures + 1)); }
rm -rf "$tree"

echo "$failures failure(s) in ${#cases[@]} cases"
((failures == 0))
