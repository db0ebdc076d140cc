#!/usr/bin/env bash
# The drive store's template judged by outside readers of personal-folders files: pffinfo (pff-tools)
# must open it as an ANSI (32-bit) store and pffexport must find no items in it. readpst (pst-utils)
# is run as well and its verdict printed: it asks for the store's root record, which the template,
# whose blocks are empty, does not carry; the header bytes and pff-tools judge.
# Usage: template_readers_test.sh <template file>
set -euo pipefail
pst=$(realpath "$1")
for tool in pffinfo pffexport python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool not found: skipped (apt-get install pff-tools)"
    [[ ${QV_REQUIRE_TOOLS:-0} == 1 ]] && exit 1
    exit 77
  fi
done
python3 - "$pst" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
assert len(data) == 32768, len(data)
magic, _crc, client, version = struct.unpack_from("<4sI2sH", data, 0)
assert magic == b"!BDN", magic
assert client == b"SM", client
assert version == 14, version
print("header: !BDN, SM, version 14, 32768 bytes")
PY
info=$(pffinfo "$pst")
echo "$info"
grep -q "Personal Storage Tables (PST)" <<<"$info"
grep -q "File type:.*32-bit" <<<"$info"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$out" && pffexport -q -t export "$pst" >/dev/null)
items=$(find "$out" -type f | wc -l)
echo "pffexport: $items item files"
[[ $items == 0 ]]
if command -v readpst >/dev/null; then
  if (cd "$out" && readpst -q -o . "$pst" >/dev/null 2>&1); then echo "readpst: opened"; else echo "readpst: refuses (no root record)"; fi
fi
