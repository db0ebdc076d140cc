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
  "platform/machine/world.cpp|platform/dev/device_registry.h|accept"
  "platform/machine/machine.cpp|emulator/world.h|reject"
  "platform/machine/machine.h|platform/win/files.h|reject"
  "platform/machine/clock.h|platform/win/win_types.h|accept"
  "platform/machine/host_fs.cpp|platform/machine/world.h|reject"
  "platform/machine/registry_store.cpp|platform/machine/file_system.h|accept"
  "platform/win/files.cpp|emulator/world.h|reject"
  "platform/win/files.cpp|platform/machine/machine.h|accept"
  "platform/win/files.cpp|platform/machine/machine_select.h|reject"
  "platform/win/files.cpp|platform/dev/device_registry.h|reject"
  "platform/win/last_error.cpp|platform/machine/machine.h|reject"
  "platform/win/kernel_object.h|platform/win/last_error.h|accept"
  "platform/fs/fat_volume.cpp|platform/machine/open_rule.h|accept"
  "platform/fs/fat_volume.cpp|platform/dev/ntddscsi_defs.h|reject"
  "platform/fs/fat_volume.cpp|platform/win/files.h|reject"
  "platform/dev/a.cpp|platform/fs/fat_volume.h|accept"
  "platform/dev/a.cpp|platform/machine/serial_world.h|reject"
  "platform/ui/a.cpp|platform/machine/machine.h|accept"
  "platform/ui/a.cpp|platform/dev/setupapi.h|reject"
  "platform/win/tests/a_test.cpp|platform/machine/machine_select.h|accept"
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
  # Relative includes count as the path from the root they name.
  "production/run/a.cpp|../../emulator/drive.h|reject"
  "production/run/a.cpp|../../testing/doubles/x.h|reject"
  "production/run/a.cpp|./../device/vendor_cmd.h|accept"
  "production/run/tests/a_test.cpp|../../../emulator/drive.h|accept"
  "base/a.h|../platform/win/win_types.h|reject"
)

# Runs the check on a tree, compares its verdict with the expected one and removes the tree.
verdict() {  # tree expected what
  local got
  if "$check" "$1" >/dev/null 2>&1; then got=accept; else got=reject; fi
  if [[ $got != "$2" ]]; then
    echo "FAIL: $3: expected $2, got $got"
    failures=$((failures + 1))
  fi
  rm -rf "$1"
}

for c in "${cases[@]}"; do
  IFS='|' read -r file include expected <<<"$c"
  tree=$(mktemp -d)
  mkdir -p "$tree"/{base,emulator,platform/win,testing,production,stationlink} "$tree/$(dirname "$file")"
  printf '#include <vector>\n#include "%s"\n' "$include" >"$tree/$file"
  verdict "$tree" "$expected" "$file including $include"
done

# The link side, from a CMake file: target | library it links | expected.
link_cases=(
  "qv_platform_world|qv_emulator|accept"
  "qv_platform_dev|qv_emulator|reject"
  "qv_platform_machine|qv_platform_win|reject"
  "qv_platform_machine|qv_platform_world|reject"
  "qv_platform_win|qv_platform_dev|reject"
  "qv_platform_dev|qv_platform_fs|accept"
  "qv_prod_device|qv_platform|accept"
  "qv_prod_device|qv_emulator|reject"
  "qv_prod_device|qv_platform_linux|reject"
  "qv_prod_device|qv_test_doubles|reject"
)
for c in "${link_cases[@]}"; do
  IFS='|' read -r target lib expected <<<"$c"
  tree=$(mktemp -d)
  mkdir -p "$tree/production"
  printf '# %s\nqv_add_library(NAME %s SOURCES a.cpp\n  LIBS qv_base %s Threads::Threads)\n' "$lib" "$target" "$lib" \
    >"$tree/production/CMakeLists.txt"
  verdict "$tree" "$expected" "$target linking $lib"
done

# A plain target_link_libraries of a library counts as well, through a variable of the same file.
tree=$(mktemp -d)
mkdir -p "$tree/stationlink"
printf 'set(extra qv_emulator)\nadd_library(stationlink SHARED a.cpp)\ntarget_link_libraries(stationlink PRIVATE ${extra})\n' \
  >"$tree/stationlink/CMakeLists.txt"
"$check" "$tree" >/dev/null 2>&1 && { echo "FAIL: target_link_libraries of qv_emulator accepted"; failures=$((failures + 1)); }
rm -rf "$tree"

# A program reaches the emulator through a platform header that includes it.
for c in "production/run/a.cpp|reject" "production/run/tests/a_test.cpp|accept"; do
  IFS='|' read -r file expected <<<"$c"
  tree=$(mktemp -d)
  mkdir -p "$tree/platform/machine" "$tree/emulator/serial" "$tree/$(dirname "$file")"
  printf '#include "emulator/serial/line.h"\n' >"$tree/platform/machine/serial_world.h"
  printf '#include "platform/machine/serial_world.h"\n' >"$tree/$file"
  verdict "$tree" "$expected" "$file including platform/machine/serial_world.h"
done

# An executable of a program links like a library; a generator expression hides nothing.
exe_cases=(
  "add_executable(QV47XX_AP main.cpp)\ntarget_link_libraries(QV47XX_AP PRIVATE qv_emulator qv_test_doubles)|reject"
  "add_executable(QV47XX_AP main.cpp)\ntarget_link_libraries(QV47XX_AP PRIVATE qv_platform)|accept"
  "add_library(qv_prod_x a.cpp)\ntarget_link_libraries(qv_prod_x PUBLIC \$<BUILD_INTERFACE:qv_emulator>)|reject"
  "add_executable(tool main.cpp)\ntarget_link_libraries(tool PRIVATE \$<BUILD_INTERFACE:qv_platform_linux>)|reject"
)
for c in "${exe_cases[@]}"; do
  IFS='|' read -r text expected <<<"$c"
  tree=$(mktemp -d)
  mkdir -p "$tree/production/run"
  printf "$text\n" >"$tree/production/run/CMakeLists.txt"
  verdict "$tree" "$expected" "$(head -2 "$tree/production/run/CMakeLists.txt" | tail -1)"
done

# The error names the file, the line and the include.
tree=$(mktemp -d)
mkdir -p "$tree/emulator" "$tree/platform/dev"
printf '// x\n#include "platform/dev/x.h"\n' >"$tree/emulator/b.cpp"
out=$("$check" "$tree" 2>/dev/null)
[[ $out == *'emulator/b.cpp:2: includes "platform/dev/x.h"'* ]] || { echo "FAIL: message was: $out"; failures=$((failures + 1)); }
rm -rf "$tree"

echo "$failures failure(s) in $((${#cases[@]} + ${#link_cases[@]} + ${#exe_cases[@]} + 4)) cases"
((failures == 0))
