#!/usr/bin/env bash
# Fails when an #include crosses a layer the wrong way, or when a library links one it must not.
# Usage: check-layers.sh [source root]
#
#   base/        includes nothing of ours but base/.
#   emulator/    includes only emulator/ and base/; its tests may also use testing/.
#   platform/    never includes a program; product code never uses testing/. One library per part:
#     linux/           plain host backends: base/ and linux/ only.
#     win/ (base)      win_types.h, last_error, kernel_object: base/ and each other only.
#     machine/ (interface)  Machine, Clock, registry, host folders (machine_interface below): base/,
#                      the win base and each other. It builds no machine.
#     win/             the win base and the machine interface; never dev/, fs/ or the builders.
#     fs/              the win base and the machine interface.
#     dev/             win/, fs/, linux/ and the machine interface.
#     ui/              win/ and the machine interface.
#     com/             win/ and the machine interface (classes are registered per machine).
#     mailclient/      com/, win/ and the machine interface.
#     machine/ (every other file: the builders)  anything in platform/, and the only part that
#                      includes emulator/.
#   testing/     test doubles and helpers: base/ and platform/, never a program or the emulator.
#   programs     (every other top-level folder) include base/ and platform/, never emulator/,
#                platform/linux/ or testing/. Their tests and benchmarks may include emulator/
#                and testing/: the emulator is the tests' independent witness of the hardware.
#
# The link side, read from the CMake files: each platform library links only the libraries of ours
# in may_link below (only qv_platform_world links qv_emulator), and no other library links
# qv_emulator, qv_platform_linux or qv_test_doubles.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

ours='^(base|emulator|platform|testing|cmake|install)/'
fail=0

# Keep machine_interface in step with the list of the same name in platform/CMakeLists.txt.
win_base='platform/win/(win_types|last_error|kernel_object)\.(h|cpp)$'
machine_interface='platform/machine/(machine|clock|registry_store|open_rule|host_fs|file_system|thread_sleep)\.(h|cpp)$'
win_base_h='platform/win/(win_types|last_error|kernel_object)\.h$'
machine_interface_h='platform/machine/(machine|clock|registry_store|open_rule|host_fs|file_system|thread_sleep)\.h$'

# A program folder is any top-level folder with sources that is not one of the layers below.
is_program() {
  case $1 in
    base | emulator | platform | testing | cmake | deps | install | build | build-* | .*) return 1 ;;
    *) return 0 ;;
  esac
}

check() {  # file line target allowed-regex (empty: nothing) why
  if [[ -z $4 || ! $3 =~ $4 ]]; then
    echo "$1:$2: includes \"$3\": $5"
    fail=1
  fi
}

# Headers of platform/ that include the emulator: a program reaches the emulator through them too.
declare -A reaches_emulator=()
while IFS= read -r header; do
  reaches_emulator[$header]=1
done < <(grep -rlE --include='*.h' '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]emulator/' platform 2>/dev/null || true)

include_re='#[[:space:]]*include[[:space:]]*["<]([^">]+)[">]'
while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}
  line=${rest%%:*}
  [[ $rest =~ $include_re ]] || continue
  target=${BASH_REMATCH[1]}
  # A relative include is checked as the path from the root it names.
  if [[ $target == ./* || $target == ../* ]]; then
    resolved=$(realpath -m --relative-to=. "$(dirname "$file")/$target")
    [[ $resolved == ../* ]] || target=$resolved
  fi
  top=${target%%/*}
  # Only includes from the root of the tree are ours; system and relative headers are not checked.
  if [[ $target != */* ]] || { [[ ! -d $top ]] && [[ ! $target =~ $ours ]]; }; then continue; fi
  folder=${file%%/*}
  testcode=0
  [[ $file =~ /(tests|bench|fuzz)/ ]] && testcode=1
  case $folder in
    base) check "$file" "$line" "$target" '^base/' "base/ includes nothing but itself" ;;
    emulator)
      if ((testcode)); then
        check "$file" "$line" "$target" '^(base|emulator|testing)/' "emulator tests use the emulator, base/ and testing/ only"
      else
        check "$file" "$line" "$target" '^(base|emulator)/' "the emulator includes only base/"
      fi ;;
    testing) check "$file" "$line" "$target" '^(base|platform|testing)/' "test support sits on base/ and platform/" ;;
    platform)
      sub=${file#platform/}
      sub=${sub%%/*}
      if is_program "$top"; then check "$file" "$line" "$target" '' "platform/ never includes a program"; continue; fi
      if ((testcode)); then continue; fi
      check "$file" "$line" "$target" '^(base|platform|emulator)/' "product code never includes test support"
      if [[ $target == emulator/* && ( $sub != machine || $file =~ $machine_interface ) ]]; then
        check "$file" "$line" "$target" '' "only the machine builders in platform/machine/ include the emulator"
        continue
      fi
      if [[ $file =~ $win_base ]]; then
        check "$file" "$line" "$target" "^(base/|$win_base_h)" "the win base includes only base/ and itself"
      elif [[ $file =~ $machine_interface ]]; then
        check "$file" "$line" "$target" "^(base/|$win_base_h|$machine_interface_h)" \
          "the machine interface includes only base/, the win base and itself"
      else
        case $sub in
          linux) check "$file" "$line" "$target" '^(base|platform/linux|platform/win/win_types\.h)' "platform/linux/ holds plain host backends" ;;
          win) check "$file" "$line" "$target" "^(base/|platform/win/|$machine_interface_h)" \
                 "platform/win/ sees the machine through its interface only" ;;
          fs) check "$file" "$line" "$target" "^(base/|platform/fs/|$win_base_h|$machine_interface_h)" \
                "platform/fs/ includes only the win base and the machine interface" ;;
          dev) check "$file" "$line" "$target" "^(base/|platform/(dev|fs|win|linux)/|$machine_interface_h)" \
                 "platform/dev/ sees the machine through its interface only" ;;
          ui) check "$file" "$line" "$target" "^(base/|platform/(ui|win)/|$machine_interface_h)" \
                "platform/ui/ sees the machine through its interface only" ;;
          com) check "$file" "$line" "$target" "^(base/|platform/(com|win)/|$machine_interface_h)" \
                 "platform/com/ sees the machine through its interface only" ;;
          mailclient) check "$file" "$line" "$target" "^(base/|platform/(mailclient|com|win)/|$machine_interface_h)" \
                        "platform/mailclient/ sees the machine through its interface only" ;;
        esac
      fi ;;
    *)
      is_program "$folder" || continue
      if [[ $target == platform/linux/* ]]; then
        check "$file" "$line" "$target" '' "programs and their tests never include platform/linux/"
      elif ((!testcode)); then
        [[ $target =~ ^(emulator|testing)/ ]] && check "$file" "$line" "$target" '' "programs never include the emulator or test support"
        [[ -n ${reaches_emulator[$target]:-} ]] &&
          check "$file" "$line" "$target" '' "programs never include a platform header that includes the emulator"
      fi ;;
  esac
done < <(grep -rnE --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' \
           '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][^">]+/[^">]+[">]' \
           --exclude-dir=build --exclude-dir='build-*' --exclude-dir=.git . | sed 's#^\./##')

# The link side. Libraries of ours each platform library may link (qv_base is always allowed).
declare -A may_link=(
  [qv_platform_linux]=""
  [qv_platform_win_base]=""
  [qv_platform_machine]="qv_platform_win_base"
  [qv_platform_win]="qv_platform_win_base qv_platform_machine"
  [qv_platform_fs]="qv_platform_win_base qv_platform_machine"
  [qv_platform_dev]="qv_platform_win_base qv_platform_machine qv_platform_win qv_platform_fs qv_platform_linux"
  [qv_ui]="qv_platform_win_base qv_platform_machine qv_platform_win"
  [qv_platform_com]="qv_platform_win_base qv_platform_machine qv_platform_win"
  [qv_platform_mailclient]="qv_platform_win_base qv_platform_machine qv_platform_win qv_platform_com"
  [qv_platform_world]="qv_platform_win_base qv_platform_machine qv_platform_win qv_platform_fs qv_platform_dev qv_platform_linux qv_emulator qv_platform_com qv_platform_mailclient"
  [qv_platform]="qv_platform_win_base qv_platform_machine qv_platform_win qv_platform_fs qv_platform_dev qv_platform_world qv_platform_com qv_platform_mailclient"
  [qv_emulator]=""
)

# Prints "lib <name>" for each library a CMake file defines, "exe <name>" for each executable, and
# "link <target> <library>" for each library a target links; ${var} of a set() earlier in the same
# file is expanded one level, and a generator expression such as $<BUILD_INTERFACE:lib> counts as lib.
cmake_links() {
  awk '
    { line = $0; sub(/#.*/, "", line); text = text " " line }
    END {
      s = text
      while (match(s, /(^|[^A-Za-z_])(qv_add_library|add_library|add_executable|target_link_libraries|set)[ \t]*\(([^()]|\$<[^>]*>)*\)/)) {
        stmt = substr(s, RSTART, RLENGTH); s = substr(s, RSTART + RLENGTH)
        sub(/^[^A-Za-z_]/, "", stmt)
        cmd = stmt; sub(/[ \t]*\(.*/, "", cmd)
        args = stmt; sub(/^[^(]*\(/, "", args); sub(/\)$/, "", args)
        n = split(args, a, /[ \t]+/); m = 0
        for (i = 1; i <= n; i++) {
          while (a[i] ~ /^\$<[A-Za-z_]+:/) { sub(/^\$<[A-Za-z_]+:/, "", a[i]); sub(/>$/, "", a[i]) }
          if (a[i] == "") continue
          if (a[i] ~ /^\$\{[A-Za-z0-9_]+\}$/ && (substr(a[i], 3, length(a[i]) - 3) in vars)) {
            k = split(vars[substr(a[i], 3, length(a[i]) - 3)], v, " ")
            for (j = 1; j <= k; j++) w[++m] = v[j]
          } else w[++m] = a[i]
        }
        if (cmd == "set") { val = ""; for (i = 2; i <= m; i++) val = val " " w[i]; vars[w[1]] = val; continue }
        if (cmd == "add_library") { print "lib", w[1]; continue }
        if (cmd == "add_executable") { print "exe", w[1]; continue }
        if (cmd == "qv_add_library") {
          name = ""; inlibs = 0
          for (i = 1; i <= m; i++) {
            if (w[i] == "NAME") { name = w[++i]; inlibs = 0; continue }
            if (w[i] ~ /^(SOURCES|SHARED)$/) { inlibs = 0; continue }
            if (w[i] == "LIBS") { inlibs = 1; continue }
            if (inlibs) libs[++nl] = w[i]
          }
          print "lib", name
          for (i = 1; i <= nl; i++) print "link", name, libs[i]
          nl = 0; continue
        }
        for (i = 2; i <= m; i++) if (w[i] !~ /^(PUBLIC|PRIVATE|INTERFACE)$/) print "link", w[1], w[i]
      }
    }' "$1"
}

declare -A is_lib=() is_exe=()
links=()
while IFS= read -r cm; do
  while read -r kind a b; do
    case $kind in
      lib) is_lib[$a]=1 ;;
      exe) is_program "${cm%%/*}" && [[ ! $cm =~ /(tests|bench|fuzz)/ ]] && is_exe[$a]=1 ;;
      *) links+=("$cm $a $b") ;;
    esac
  done < <(cmake_links "$cm")
done < <(find . -name CMakeLists.txt -not -path './build*' -not -path './.git/*' -not -path './deps/*' | sed 's#^\./##' | sort)

for entry in "${links[@]}"; do
  read -r cm target lib <<<"$entry"
  [[ ( -n ${is_lib[$target]:-} || -n ${is_exe[$target]:-} ) && $lib == qv_* && $lib != qv_base && $lib != qv_warnings ]] ||
    continue
  if [[ -v may_link[$target] ]]; then
    [[ " ${may_link[$target]} " == *" $lib "* ]] ||
      { echo "$cm: $target links $lib: not below it in the platform's layers"; fail=1; }
  elif [[ $lib =~ ^(qv_emulator|qv_platform_linux|qv_test_doubles)$ ]]; then
    echo "$cm: $target links $lib: only the platform's builders link the emulator and the host backends, only tests the doubles"
    fail=1
  fi
done

if ((fail)); then
  echo "layer check: includes or links cross a layer the wrong way (rules in cmake/check-layers.sh)" >&2
fi
exit $fail
