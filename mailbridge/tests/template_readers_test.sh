#!/usr/bin/env bash
# The drive store's template judged by outside readers of personal-folders files: pffinfo (pff-tools)
# must open it as an ANSI (32-bit) store, pffexport must find its folders and no items, and readpst
# (pst-utils) must open it, name the store "~DuroROD" and find no items.
# Usage: template_readers_test.sh <template file>
set -euo pipefail
pst=$(realpath "$1")
for tool in pffinfo pffexport readpst python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool not found: skipped (apt-get install pff-tools pst-utils)"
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
# The committed template is what its generator writes.
generated=$(mktemp)
python3 "$(dirname "$0")/../tools/make_sync_template.py" "$generated"
cmp "$generated" "$pst"
rm -f "$generated"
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
[[ -d "$out/export.export/Top of Personal Folders" ]]
mkdir "$out/readpst"
said=$(cd "$out/readpst" && readpst -o . "$pst" 2>&1)
echo "readpst: $said"
grep -q '"~DuroROD" - 0 items done, 0 items skipped' <<<"$said"
[[ $(find "$out/readpst" -type f | wc -l) == 0 ]]
