#!/usr/bin/env bash
# Fails when an #include crosses a layer the wrong way. Usage: check-layers.sh [source root]
#
#   base/        includes nothing of ours but base/.
#   emulator/    includes only emulator/ and base/; its tests may also use testing/.
#   platform/    never includes a program. linux/ holds plain host backends (base/ and linux/ only);
#                only machine/ builds machines from emulator/. Product code never uses testing/.
#   testing/     test doubles and helpers: base/ and platform/, never a program or the emulator.
#   programs     (every other top-level folder) include base/ and platform/, never emulator/,
#                platform/linux/ or testing/. Their tests and benchmarks may include emulator/
#                and testing/: the emulator is the tests' independent witness of the hardware.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

ours='^(base|emulator|platform|testing|cmake|install)/'
fail=0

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

while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}
  line=${rest%%:*}
  target=$(sed -E 's/^[^:]*:[^:]*:[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]+)[">].*/\1/' <<<"$hit")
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
      if [[ $sub == linux ]]; then
        check "$file" "$line" "$target" '^(base|platform/linux|platform/win/win_types\.h)' "platform/linux/ holds plain host backends"
      elif [[ $sub != machine ]]; then
        check "$file" "$line" "$target" '^(base|platform)/' "only platform/machine/ builds from the emulator"
      fi ;;
    *)
      is_program "$folder" || continue
      if [[ $target == platform/linux/* ]]; then
        check "$file" "$line" "$target" '' "programs and their tests never include platform/linux/"
      elif ((!testcode)); then
        [[ $target =~ ^(emulator|testing)/ ]] && check "$file" "$line" "$target" '' "programs never include the emulator or test support"
      fi ;;
  esac
done < <(grep -rnE --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' \
           '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][^">]+/[^">]+[">]' \
           --exclude-dir=build --exclude-dir='build-*' --exclude-dir=.git . | sed 's#^\./##')

if ((fail)); then
  echo "layer check: includes cross a layer the wrong way (rules in cmake/check-layers.sh)" >&2
fi
exit $fail
