#!/usr/bin/env bash
# The layer check against small trees: each case is one file with one include, or one link in a small
# CMake project, and whether the check must reject it.
set -uo pipefail
check=$(cd "$(dirname "$0")/.." && pwd)/check-layers.sh
failures=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The check reads links from a configured build: include cases use one without targets.
mkdir -p "$scratch/none"
printf 'cmake_minimum_required(VERSION 3.20)\nproject(none NONE)\n' >"$scratch/none/CMakeLists.txt"
if ! cmake -S "$scratch/none" -B "$scratch/none-build" >/dev/null 2>&1; then
  echo "cannot configure an empty CMake project"
  exit 1
fi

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
  # A program includes another program's code only along the arrows; its tests the same.
  "singlechip/port_format.cpp|production/format/formatter.h|reject"
  "diskmender/disk_device.cpp|qelpad/drive_access.h|reject"
  "diskmender/tests/a_test.cpp|production/run/tool_dialog.h|reject"
  "flashprobe/a.cpp|production/run/scan_display_device.h|reject"
  "production/run/a.cpp|production/edition13/run/handler13.h|reject"
  "qelpad/a.cpp|mailbridge/tests/support/mail_fixture.h|reject"
  "mailbridge/a.cpp|qelpad/drive_access.h|reject"
  "production/run/a.cpp|stationlink/stationlink.h|accept"
  "flashprobe/a.cpp|production/device/vendor_cmd.h|accept"
  "production/edition13/run/a.cpp|production/run/app_globals.h|accept"
  "qelpad/a.cpp|mailbridge/mailbridge.h|accept"
  "qelpad/tests/a_test.cpp|mailbridge/tests/support/mail_fixture.h|accept"
  "diskmender/tests/a_test.cpp|production/device/tests/support/device_fixture.h|reject"
  # Shared test support sits on the emulator and the platform; the support of a program's tests
  # (testing/production/...) is that program's test code and follows its arrows.
  "testing/drive_fixture/a.cpp|emulator/drive.h|accept"
  "testing/fat_judges/a.cpp|production/format/formatter.h|reject"
  "testing/production/format/a.cpp|production/format/formatter.h|accept"
  "testing/production/format/a.cpp|diskmender/disk_device.h|reject"
  "diskmender/tests/a_test.cpp|testing/device_fixture/device_fixture.h|accept"
  "diskmender/tests/a_test.cpp|testing/production/format/format_fixture.h|reject"
  "production/edition13/tests/a_test.cpp|testing/production/format/format_fixture.h|accept"
  "flashprobe/tests/a_test.cpp|testing/production/device/usb_line.h|accept"
  "flashprobe/tests/a_test.cpp|testing/production/run/scan_fixture.h|reject"
  "production/run/a.cpp|testing/production/run/scan_fixture.h|reject"
  # Of platform/machine a program includes the interface and machine_select.h, no builder.
  "production/run/a.cpp|platform/machine/emulated_devices.h|reject"
  "production/run/a.cpp|platform/machine/machine.h|accept"
  "production/run/tests/a_test.cpp|platform/machine/emulated_devices.h|accept"
)

# Runs the check on a tree, compares its verdict with the expected one and removes the tree. Failures
# are counted in a file, so that cases may run side by side.
verdict() {  # tree expected what
  local got
  if "$check" "$1" "$scratch/none-build" >/dev/null 2>&1; then got=accept; else got=reject; fi
  if [[ $got != "$2" ]]; then
    echo "FAIL: $3: expected $2, got $got" | tee -a "$scratch/failed"
  fi
  rm -rf "$1"
}
: >"$scratch/failed"
"$check" "$scratch/none" "$scratch/none-build" >/dev/null 2>&1 || echo "FAIL: an empty tree was rejected" | tee -a "$scratch/failed"

for c in "${cases[@]}"; do
  IFS='|' read -r file include expected <<<"$c"
  tree=$(mktemp -d)
  mkdir -p "$tree"/{base,emulator,platform/win,testing,production,stationlink,mailbridge,qelpad,diskmender} \
    "$tree/$(dirname "$file")"
  printf '#include <vector>\n#include "%s"\n' "$include" >"$tree/$file"
  while (($(jobs -rp | wc -l) >= 4)); do wait -n; done
  verdict "$tree" "$expected" "$file including $include" &
done
wait

# The link side, from the graph of a small configured CMake project: one target per library and
# program of the real tree that a case needs, defined in the folder it stands for.
targets=(
  "qv_platform_linux|STATIC|platform/linux/a.cpp"
  "qv_platform_win_base|STATIC|platform/win/last_error.cpp"
  "qv_platform_machine|STATIC|platform/machine/machine.cpp"
  "qv_platform_win|STATIC|platform/win/files.cpp"
  "qv_platform_fs|STATIC|platform/fs/a.cpp"
  "qv_platform_dev|STATIC|platform/dev/a.cpp"
  "qv_platform_world|STATIC|platform/machine/world.cpp"
  "qv_platform|INTERFACE|platform/-"
  "qv_emulator|STATIC|emulator/drive.cpp"
  "qv_test_doubles|STATIC|testing/doubles/a.cpp"
  "qv_drive_fixture|STATIC|testing/drive_fixture/a.cpp"
  "qv_prod_test_drives|STATIC|testing/production/format/a.cpp"
  "qv_prod_device|STATIC|production/device/a.cpp"
  "qv_prod_config|STATIC|production/config/a.cpp"
  "qv_prod_run|STATIC|production/run/a.cpp"
  "qv_prod13|STATIC|production/edition13/run/a.cpp"
  "stationlink|SHARED|stationlink/stationlink.cpp"
  "MailBridge|SHARED|mailbridge/exports.cpp"
  "qv_diskmender|STATIC|diskmender/a.cpp"
  "qv_flashprobe|STATIC|flashprobe/a.cpp"
  "qv_qelpad|STATIC|qelpad/a.cpp"
  "qv_sc|STATIC|singlechip/a.cpp"
  "QV47XX_AP|EXECUTABLE|production/run/main.cpp"
  "QV4736_MP_TOOL_V1|EXECUTABLE|singlechip/main.cpp"
  "prod_run_test|EXECUTABLE|production/run/tests/a_test.cpp"
  "diskmender_disk_device_test|EXECUTABLE|diskmender/tests/a_test.cpp"
)
project=$scratch/project
base_cmake="cmake_minimum_required(VERSION 3.20)
project(fixture CXX)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
add_library(qv_base INTERFACE)"
declare -A subdirs=()
for t in "${targets[@]}"; do
  IFS='|' read -r name kind source <<<"$t"
  dir=$(dirname "$source")
  mkdir -p "$project/$dir"
  [[ -v subdirs[$dir] ]] || base_cmake+=$'\n'"add_subdirectory($dir)"
  subdirs[$dir]=1
  case $kind in
    EXECUTABLE) echo "add_executable($name $(basename "$source"))" ;;
    INTERFACE) echo "add_library($name INTERFACE)" ;;
    *) echo "add_library($name $kind $(basename "$source"))" ;;
  esac >>"$project/$dir/CMakeLists.txt"
  [[ $kind == INTERFACE ]] || : >"$project/$source"
done
printf '%s\n' "$base_cmake" >"$project/CMakeLists.txt"
if ! log=$(cmake -S "$project" -B "$scratch/project-build" -G Ninja 2>&1); then
  echo "$log"
  echo "cannot configure the link fixture"
  exit 1
fi

# Adds CMake text to the fixture project and runs the check on it.
link_verdict() {  # cmake-text expected
  local got
  printf '%s\n%b\n' "$base_cmake" "$1" >"$project/CMakeLists.txt"
  if "$check" "$project" "$scratch/project-build" >/dev/null 2>&1; then got=accept; else got=reject; fi
  if [[ $got != "$2" ]]; then
    echo "FAIL: $1: expected $2, got $got"
    failures=$((failures + 1))
  fi
}

# target | library it links | expected.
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
  # Programs link each other only along their arrows; tests along the same ones.
  "qv_diskmender|qv_prod_run|reject"
  "QV4736_MP_TOOL_V1|MailBridge|reject"
  "QV4736_MP_TOOL_V1|stationlink|reject"
  "qv_sc|qv_prod_device|reject"
  "qv_flashprobe|qv_prod_config|reject"
  "qv_prod_run|qv_prod13|reject"
  "diskmender_disk_device_test|qv_prod_run|reject"
  "qv_flashprobe|qv_prod_device|accept"
  "qv_prod_run|stationlink|accept"
  "qv_prod13|qv_prod_run|accept"
  "qv_prod13|stationlink|accept"
  "qv_qelpad|MailBridge|accept"
  "prod_run_test|qv_emulator|accept"
  "prod_run_test|qv_test_doubles|accept"
  "qv_platform_dev|stationlink|reject"
  "qv_test_doubles|qv_prod_device|reject"
  # Test support: only tests link it; it links a program only as that program's test code.
  "qv_drive_fixture|qv_emulator|accept"
  "qv_drive_fixture|qv_prod_device|reject"
  "qv_prod_run|qv_drive_fixture|reject"
  "qv_prod_test_drives|qv_prod_device|accept"
  "prod_run_test|qv_prod_test_drives|accept"
  "diskmender_disk_device_test|qv_prod_test_drives|reject"
)
for c in "${link_cases[@]}"; do
  IFS='|' read -r target lib expected <<<"$c"
  link_verdict "target_link_libraries($target PRIVATE $lib)" "$expected"
done

# Links however the CMake text spells them: through a variable, a loop, a function or a generator
# expression; an executable of a program links like a library.
text_cases=(
  'set(extra qv_emulator)\ntarget_link_libraries(stationlink PRIVATE ${extra})|reject'
  'foreach(lib IN ITEMS qv_prod_run)\n  target_link_libraries(qv_diskmender PRIVATE ${lib})\nendforeach()|reject'
  'function(link_mail target)\n  target_link_libraries(${target} PRIVATE MailBridge)\nendfunction()\nlink_mail(qv_sc)|reject'
  'target_link_libraries(QV47XX_AP PRIVATE qv_emulator qv_test_doubles)|reject'
  'target_link_libraries(QV47XX_AP PRIVATE qv_platform)|accept'
  'add_library(qv_prod_x STATIC production/run/a.cpp)\ntarget_link_libraries(qv_prod_x PUBLIC $<BUILD_INTERFACE:qv_emulator>)|reject'
  'add_executable(tool production/run/main.cpp)\ntarget_link_libraries(tool PRIVATE $<BUILD_INTERFACE:qv_platform_linux>)|reject'
)
for c in "${text_cases[@]}"; do
  link_verdict "${c%|*}" "${c##*|}"
done

# A folder's targets compile test sources of that folder and the parts below it only: support that
# other folders' tests share is a library under testing/. folder | its test's sources | expected.
compile_cases=(
  "production/settings|tests/a_test.cpp ../run/tests/support/working_folder.cpp|reject"
  "production/settings|tests/a_test.cpp tests/support/advance_fixture.cpp|accept"
  "production/edition13|finish/tests/a_test.cpp|accept"
  "production/edition13|tests/a_test.cpp ../../emulator/tests/support/drive_fixture.cpp|reject"
)
for c in "${compile_cases[@]}"; do
  IFS='|' read -r folder srcs expected <<<"$c"
  for s in $srcs; do
    mkdir -p "$(dirname "$project/$folder/$s")"
    : >"$project/$folder/$s"
  done
  echo "add_executable(borrowing_test $srcs)" >"$project/$folder/CMakeLists.txt"
  link_verdict "add_subdirectory($folder)" "$expected"
done

# A program reaches the emulator through a platform header that includes it.
for c in "production/run/a.cpp|reject" "production/run/tests/a_test.cpp|accept"; do
  IFS='|' read -r file expected <<<"$c"
  tree=$(mktemp -d)
  mkdir -p "$tree/platform/machine" "$tree/emulator/serial" "$tree/$(dirname "$file")"
  printf '#include "emulator/serial/line.h"\n' >"$tree/platform/machine/serial_world.h"
  printf '#include "platform/machine/serial_world.h"\n' >"$tree/$file"
  verdict "$tree" "$expected" "$file including platform/machine/serial_world.h"
done

# Headers are followed to any depth: a new platform header two steps from serial_world.h still
# brings the emulator to a program, and the error names what it reaches.
tree=$(mktemp -d)
mkdir -p "$tree/platform/machine" "$tree/platform/ui" "$tree/emulator/serial" "$tree/production/run"
: >"$tree/emulator/serial/line.h"
printf '#include "emulator/serial/line.h"\n' >"$tree/platform/machine/serial_world.h"
printf '#include "platform/machine/serial_world.h"\n' >"$tree/platform/ui/serial_view.h"
printf '#include "serial_view.h"\n' >"$tree/platform/ui/serial_panel.h"
printf '#include <vector>\n#include "platform/ui/serial_panel.h"\n' >"$tree/production/run/a.cpp"
out=$("$check" "$tree" "$scratch/none-build" 2>/dev/null)
[[ $out == *'production/run/a.cpp:2: includes "platform/ui/serial_panel.h", which reaches "emulator/serial/line.h"'* ]] ||
  { echo "FAIL: a program reaching the emulator three headers down: $out"; failures=$((failures + 1)); }
rm -rf "$tree"

# An include through a macro is resolved as the compiler resolves it, here and in included headers.
macro_cases=(
  '#define DRIVE_HEADER "emulator/drive.h"\n#include DRIVE_HEADER|reject'
  '#include "production/run/headers.h"\n#include DRIVE_HEADER|reject'
  '#define FILES_HEADER <platform/win/files.h>\n#include FILES_HEADER|accept'
  '#define TOOL_HEADER "singlechip/port_llf.h"\n#include TOOL_HEADER|reject'
)
for c in "${macro_cases[@]}"; do
  tree=$(mktemp -d)
  mkdir -p "$tree/emulator" "$tree/platform/win" "$tree/production/run" "$tree/singlechip"
  : >"$tree/emulator/drive.h"
  : >"$tree/platform/win/files.h"
  : >"$tree/singlechip/port_llf.h"
  printf '#define DRIVE_HEADER "emulator/drive.h"\n' >"$tree/production/run/headers.h"
  printf "${c%|*}\n" >"$tree/production/run/a.cpp"
  verdict "$tree" "${c##*|}" "${c%|*}"
done

# The error names the file, the line and the include.
tree=$(mktemp -d)
mkdir -p "$tree/emulator" "$tree/platform/dev"
printf '// x\n#include "platform/dev/x.h"\n' >"$tree/emulator/b.cpp"
out=$("$check" "$tree" "$scratch/none-build" 2>/dev/null)
[[ $out == *'emulator/b.cpp:2: includes "platform/dev/x.h"'* ]] || { echo "FAIL: message was: $out"; failures=$((failures + 1)); }
rm -rf "$tree"

failures=$((failures + $(wc -l <"$scratch/failed")))
echo "$failures failure(s) in $((${#cases[@]} + ${#link_cases[@]} + ${#text_cases[@]} + ${#compile_cases[@]} + ${#macro_cases[@]} + 4)) cases"
((failures == 0))
