#!/usr/bin/env bash
# The demonstration on the sample world, judged from outside: the index file read with Python's
# struct module after Copy and Sync (five items copied, one added on the drive: six records), and
# the stand-in's store beside the drive store read by python3 -m json.tool.
# Usage: demo_index_test.sh <source root> <mailbridge-demo-bin>
set -euo pipefail
root=$1
bin=$2
if ! command -v python3 >/dev/null; then
  echo "python3 not found: skipped"
  [[ ${QV_REQUIRE_TOOLS:-0} == 1 ]] && exit 1
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp "$root/mailbridge/tools/sample-world.json" "$tmp/"
mkdir -p "$tmp/sample-world.usb"
QV_WORLD=$tmp/sample-world.json QT_QPA_PLATFORM=offscreen "$bin" E >"$tmp/out.txt"
cat "$tmp/out.txt"
grep -q "^CopyMailItem(0, 0) = 1$" "$tmp/out.txt"
grep -q "^SyncMailItem() = 1$" "$tmp/out.txt"
grep -q "items on the computer: 6 before the sync, 7 after" "$tmp/out.txt"
account="$tmp/sample-world.usb/Outlook Data/DEMO-PC-ann"
python3 -m json.tool "$account/~DuroROD.pst.store.json" >/dev/null
python3 - "$account/~DuroROD.upi" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
assert data[:3] == b"UPI", data[:3]
version, magic = struct.unpack_from("<II", data, 3)
assert version == 0x00010000 and magic == 0x12AB95DE, (hex(version), hex(magic))
off, records = 11, []
while off < len(data):
    a = data.index(b"\0", off)
    b = data.index(b"\0", a + 1)
    pc_time, usb_time = struct.unpack_from("<dd", data, b + 1)
    records.append((data[off:a], data[a + 1:b], pc_time, usb_time))
    off = b + 17
assert off == len(data)
assert len(records) == 6, len(records)
for pc, usb, pc_time, usb_time in records:
    assert pc and usb and all(c in b"0123456789ABCDEF" for c in pc + usb), (pc, usb)
    assert 46300 < pc_time < 46400 and 46300 < usb_time < 46400, (pc_time, usb_time)
assert len({r[1] for r in records}) == 6
print("index: 6 records of hexadecimal EntryIDs and December 2026 times")
PY
