#!/usr/bin/env bash
# ./run.sh qelpad as a newcomer runs it headless, against an already-built tree. The drive's zones
# are judged by mtools on the drive's own image, the installation by the files and the machine's
# registry file, the panel's usable space against mdir's free bytes.
#   run_qelpad_test.sh <source folder> <build folder>
set -uo pipefail
src=$1
build=$2
[ -x "$build/qelpad/QelPad" ] && [ -x "$build/qelpad/QelPad_tour" ] || { echo "QelPad is not built in $build"; exit 77; }
command -v mdir >/dev/null && command -v mformat >/dev/null || { echo "mtools missing"; exit 77; }
command -v lnkinfo >/dev/null || { echo "lnkinfo (liblnk-utils) missing"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM QV_WORLD
# A build folder of its own, so that a run by hand in the same tree is left alone.
mkdir -p "$scratch/build/qelpad"
cp "$build/qelpad/QelPad" "$build/qelpad/QelPad_tour" "$scratch/build/qelpad/"
mkdir -p "$scratch/build/platform/zip"
cp "$build/platform/zip/XceedZip.dll" "$scratch/build/platform/zip/"
mkdir -p "$scratch/build/mailbridge"
cp -L "$build/mailbridge/libMailBridge.so" "$scratch/build/mailbridge/"
out="$scratch/out.txt"
(cd "$scratch" && QV_BUILD_DIR="$scratch/build" "$src/cmake/run-qelpad.sh") >"$out" 2>&1
status=$?
work="$scratch/build/qelpad/run"
failures=0
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }
expect() { grep -qxF -- "$1" "$out" || fail "no line \"$1\""; }
[ $status -eq 0 ] || fail "exit status $status"

# The world's drive, read from the world file as it stands in the sources: zones at store sector 0
# and right behind the visible one.
read -r id total private < <(python3 - "$src/install/worlds/qelpad.json" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))["hubs"][0]["ports"][0]["drive"]
num = lambda v: int(v, 0) if isinstance(v, str) else int(v)
print(d["id"], num(d["capacity"]), num(d["zones"]["private"]))
PY
)
[ "$total" -eq 524288 ] && [ "$private" -eq 131072 ] || fail "the world's drive is not 256 MB with 64 MB private"
media="$work/worlds/qelpad.json.state/$id/media.img"
visible=$((total - private))
mdir -i "$media@@0" :: >"$scratch/visible.txt" 2>&1 || fail "mdir cannot read the visible zone"
mdir -i "$media@@$((visible * 512))" :: >"$scratch/private.txt" 2>&1 || fail "mdir cannot read the private zone"
grep -q "VISIBLE  TXT" "$scratch/visible.txt" || fail "the visible zone lacks VISIBLE.TXT"
grep -q "PRIVATE  TXT" "$scratch/private.txt" || fail "the private zone lacks PRIVATE.TXT"
grep -q "PRIVATE  TXT" "$scratch/visible.txt" && fail "the private file shows in the visible zone"

# The panel shows the visible zone's free space in whole MB (bytes free >> 20).
free=$(sed -n 's/ bytes free//p' "$scratch/visible.txt" | tr -dc '0-9')
[ -n "$free" ] && expect "Panel text: Usable $((free >> 20))M"
# C: and D: are folders, so the drive takes the next letter.
expect "Drive: E:"
expect "Chip id read by the program: 0x3417"
expect "Tray icon: 128 \"QelPad Utility\""
# MailBridge.dll installed and an Outlook account on the machine: the menu offers the mail.
expect "Feature menu: About | Option | Enable Write Protect | - | Private Zone Login | PC Lock | File Encryption | DOS Boot | File Synchronize | Mail Synchronize"
expect "Tray menu: Utility (checked) | Option | - | About | Exit"
# The program itself started the installed copy, which ran for real; lnkinfo read the shortcut.
expect 'started: "C:\WINDOWS\Qelpad.exe" -p (in C:\WINDOWS)'
expect "  Local path: C:\WINDOWS\Qelpad.exe"
grep -q "Command line arguments" "$out" && fail "the Programs shortcut carries arguments"
[ "$(head -c 8 "$work/launched.png" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] ||
  fail "the started copy left no picture of its panel"

# The first run copied itself into the Windows folder and wrote the nine defaults in their order.
cmp -s "$work/C/WINDOWS/Qelpad.exe" "$build/qelpad/QelPad" || fail "C:\\WINDOWS\\Qelpad.exe is not the program"
python3 - "$work/worlds/qelpad.json.state/registry.json" <<'PY' || fail "the registry lacks the first run's values"
import json, sys
key = json.load(open(sys.argv[1]))["roots"]["HKLM"]
for part in ["SOFTWARE", "Qelvora", "Qelpad"]:
    key = next(k for k in key["keys"] if k["name"].lower() == part.lower())
names = [v["name"] for v in key["values"]]
expected = ["PromptEnable", "PanelEnable", "AlwaysOnTop", "PCLock", "Autorun", "Startup", "LockTime", "LockText",
            "AutorunJob"]
sys.exit(0 if names[:9] == expected else 1)
PY

# Mail Synchronize, all of the data to the drive: the program's result, the library it ran, and the
# drive's mail store and index in the account's folder as mtools reads the zone.
expect "Mail message box: The Outlook data update to USB drive OK"
cmp -s "$work/C/WINDOWS/MailBridge.dll" "$build/mailbridge/libMailBridge.so" || fail "C:\\WINDOWS\\MailBridge.dll is not the mail library"
mdir -/ -i "$media@@0" "::/Outlook Data" >"$scratch/mail.txt" 2>&1 || fail "mdir finds no Outlook Data folder on the drive"
grep -q " ~DuroROD.pst$" "$scratch/mail.txt" || fail "the drive holds no ~DuroROD.pst"
grep -q " ~DuroROD.upi$" "$scratch/mail.txt" || fail "the drive holds no ~DuroROD.upi"
for dialog in 196 198; do
  [ "$(head -c 8 "$scratch/build/qelpad/QelPad.png.mail-$dialog.png" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] ||
    fail "no picture of mail dialog $dialog"
done

png="$scratch/build/qelpad/QelPad.png"
[ "$(head -c 8 "$png" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "no PNG picture at $png"
if [ $failures -ne 0 ]; then
  cat "$out"
  exit 1
fi
echo "run.sh qelpad as expected"
