#!/usr/bin/env bash
# The library exports exactly the five functions, with their parameter types in the names.
# Usage: exports_nm_test.sh libMailBridge.so
set -euo pipefail
lib=$1
for tool in nm c++filt; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool not found: skipped"
    [[ ${QV_REQUIRE_TOOLS:-0} == 1 ]] && exit 1
    exit 77
  fi
done
got=$(nm -D --defined-only "$lib" | awk '{print $3}' | c++filt | sort)
want=$(printf '%s\n' 'CopyMailItem(double, double)' 'InitSyncMail(char)' 'LoginOutlook(char*)' \
  'LogoutOutlook()' 'SyncMailItem()' | sort)
if [[ $got != "$want" ]]; then
  echo "exports differ:"
  diff <(echo "$want") <(echo "$got") || true
  exit 1
fi
echo "exactly the five exports"
