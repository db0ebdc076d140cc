#!/usr/bin/env bash
# Starts QelPad on the machine of install/worlds/qelpad.json, in a fresh working folder
# (build/qelpad/run/): C: its Windows folder, D: the program's folder as on a drive (install/qelpad/
# with the built program as Qelpad.exe), E: a 256 MB 0x34170100 drive whose visible and private
# zones get a FAT file system each (mformat, mcopy). D:\Qelpad.exe runs bare: the first run, which
# installs the program in C:\WINDOWS and starts the installed copy with -p itself. With a display
# that copy's panel stays for the user; without one it leaves a picture of its panel and ends, and
# a tour then looks at the installed copy's panel as a user would (picture of the screen: QV_SNAPSHOT,
# default build/qelpad/QelPad.png) before the report: files, keys, the shortcut read by lnkinfo, the
# launches, the drive and both zones by mdir.
# targets: QelPad QelPad_tour MailBridge
set -uo pipefail
absolute() { case "$1" in /*) printf '%s' "$1" ;; *) printf '%s/%s' "$PWD" "$1" ;; esac; }
[ -n "${QV_SNAPSHOT:-}" ] && QV_SNAPSHOT=$(absolute "$QV_SNAPSHOT")
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(absolute "${QV_BUILD_DIR:-$root/build}")
program="$build/qelpad/QelPad"
tour="$build/qelpad/QelPad_tour"
for tool in "$program" "$tour"; do
  [ -x "$tool" ] || { echo "QelPad is not built: $tool"; exit 1; }
done
for tool in mformat mcopy mdir; do
  command -v "$tool" >/dev/null || { echo "$tool (mtools) is needed to put file systems on the drive's zones"; exit 1; }
done
work="$build/qelpad/run"
world="$work/worlds/qelpad.json"
rm -rf "$work"
mkdir -p "$work/C/WINDOWS" "$work/D" "$work/worlds"
cp -r "$root/install/qelpad/." "$work/D/"
rm -f "$work/D/README.md"
cp "$program" "$work/D/Qelpad.exe"
# The zip library the program keeps beside itself (built with it).
zip_library="$build/platform/zip/XceedZip.dll"
[ -f "$zip_library" ] && cp "$zip_library" "$work/D/XceedZip.dll" || echo "$zip_library is not built: no File Encryption"
# The mail library beside it, as the first run copies it into the Windows folder: the built
# libMailBridge.so, the very file the program and the tour load at start.
mail_library="$build/mailbridge/libMailBridge.so"
[ -f "$mail_library" ] && cp -L "$mail_library" "$work/D/MailBridge.dll" || echo "$mail_library is not built: no Mail Synchronize"
cp "$root/install/worlds/qelpad.json" "$world"

# The drive's sizes as the world gives them: the visible zone at store sector 0, the private zone
# right behind it.
read -r drive_id chip total private < <(python3 - "$world" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))["hubs"][0]["ports"][0]["drive"]
num = lambda v: int(v, 0) if isinstance(v, str) else int(v)
print(d["id"], d["chipId"], num(d["capacity"]), num(d["zones"]["private"]))
PY
)
visible=$((total - private))
media="$world.state/$drive_id/media.img"
mkdir -p "$(dirname "$media")"
truncate -s $((total * 512)) "$media"
zone() { printf '%s@@%s' "$media" $(($1 * 512)); }
mformat -i "$(zone 0)" -T "$visible" -h 64 -s 32 -v VISIBLE :: &&
  mformat -i "$(zone "$visible")" -T "$private" -h 64 -s 32 -v PRIVATE :: || { echo "mformat failed on $media"; exit 1; }
printf 'Files everyone who plugs the drive in sees.\r\n' >"$work/Visible.txt"
printf 'Files behind the zone password.\r\n' >"$work/Private.txt"
mcopy -i "$(zone 0)" "$work/Visible.txt" ::VISIBLE.TXT &&
  mcopy -i "$(zone "$visible")" "$work/Private.txt" ::PRIVATE.TXT || { echo "mcopy failed on $media"; exit 1; }
rm -f "$work/Visible.txt" "$work/Private.txt"

# The user's Outlook account as the mail client leaves it in the registry (the world's "mail" section
# is the mail client itself, with the user's folders).
python3 - "$world.state/registry.json" <<'PY'
import json, sys
def key(name, keys=(), values=()):
    return {"name": name, "values": list(values), "keys": list(keys)}
account = {"name": "Default Mail Account", "type": 1, "data": b"00000001\0".hex()}
chain = key("OMI Account Manager", values=[account])
for name in ("Outlook", "Office", "Microsoft", "Software"):
    chain = key(name, keys=[chain])
json.dump({"format": "qv-registry-1", "roots": {"HKCU": key("HKCU", keys=[chain])}}, open(sys.argv[1], "w"), indent=1)
PY

export QV_WORLD="$world"
headless=1
{ [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; } && headless=0
[ $headless -eq 1 ] && export QT_QPA_PLATFORM=offscreen
launches="$world.state/names/launches.txt"
# The first run, from the drive's folder, without switches. Headless, the copy it starts inherits
# QV_SNAPSHOT: it pictures its panel once the panel is idle and ends.
launched_png="$work/launched.png"
if [ $headless -eq 1 ]; then
  (cd "$work/D" && QV_SNAPSHOT="$launched_png" ./Qelpad.exe)
else
  (cd "$work/D" && QV_SNAPSHOT= ./Qelpad.exe)
fi
first=$?
[ $first -eq 0 ] || echo "D:\\Qelpad.exe ended with status $first"
installed="$work/C/WINDOWS/Qelpad.exe"
[ -f "$installed" ] || { echo "The first run installed no C:\\WINDOWS\\Qelpad.exe"; exit 1; }
# The copy the program started: wait until it ends (with a display, until the user exits it).
pid=$(awk -F'\t' '$1 == "started" { p = $2 } END { print p }' "$launches" 2>/dev/null)
if [ -n "$pid" ] && [ "$pid" != 0 ]; then
  waited=0
  while kill -0 "$pid" 2>/dev/null; do
    if [ $headless -eq 1 ] && [ $waited -ge 600 ]; then
      echo "The started copy (process $pid) did not end; stopping it"
      kill "$pid" 2>/dev/null
      break
    fi
    sleep 0.2
    waited=$((waited + 1))
  done
else
  echo "The first run started no program"
fi
[ $headless -eq 0 ] && exit $first

export QV_SNAPSHOT="${QV_SNAPSHOT:-$build/qelpad/QelPad.png}"
rm -f "$QV_SNAPSHOT" "$QV_SNAPSHOT.txt"
echo "=== QelPad on $(basename "$world") ==="
(cd "$work/C/WINDOWS" && "$tour")
status=$?
[ $first -eq 0 ] || status=1
echo "--- Installed files (C:\\WINDOWS) ---"
(cd "$work/C/WINDOWS" && ls -l --time-style=+ | sed 1d)
if [ -f "$work/D/MailBridge.dll" ]; then
  cmp -s "$work/C/WINDOWS/MailBridge.dll" "$mail_library" && echo "C:\\WINDOWS\\MailBridge.dll is $mail_library" ||
    { echo "C:\\WINDOWS\\MailBridge.dll is missing or differs from $mail_library"; status=1; }
fi
if [ -f "$installed" ] && cmp -s "$installed" "$work/D/Qelpad.exe"; then
  echo "C:\\WINDOWS\\Qelpad.exe is the program of D:"
else
  echo "C:\\WINDOWS\\Qelpad.exe is missing or differs from D:\\Qelpad.exe"
  status=1
fi
echo "--- Registry keys ---"
python3 - "$world.state/registry.json" <<'PY' || status=1
import json, sys
roots = json.load(open(sys.argv[1]))["roots"]
wanted = [("HKLM", "SOFTWARE\\Qelvora\\Qelpad"),
          ("HKLM", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Qelpad"),
          ("HKLM", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"),
          ("HKCR", ".~qv\\DefaultIcon")]
def find(key, path):
    for part in path.split("\\"):
        key = next((k for k in key["keys"] if k["name"].lower() == part.lower()), None)
        if key is None:
            return None
    return key
def show(v):
    data = bytes.fromhex(v["data"])
    if v["type"] == 1:
        return '"' + data.rstrip(b"\0").decode("latin-1") + '"'
    return "hex:" + data.hex()
for root, path in wanted:
    key = find(roots.get(root, {"keys": []}), path)
    if key is None:
        print(f"{root}\\{path}: absent")
        continue
    print(f"{root}\\{path}")
    for v in key["values"]:
        print(f"  {v['name'] or '@'} = {show(v)}")
PY
echo "--- Launches (the machine's launch log) ---"
awk -F'\t' '{ printf "%s: %s (in %s)\n", $1, $4, $3 }' "$launches" 2>/dev/null
[ -f "$launched_png" ] && echo "The started copy pictured its panel: $launched_png"
echo "--- Shortcuts ---"
shortcut="$work/C/Documents and Settings/user/Start Menu/Programs/QelPad Utility.lnk"
if [ ! -f "$shortcut" ]; then
  echo "No shortcut in the Programs folder"
  status=1
elif command -v lnkinfo >/dev/null; then
  echo "C:\\Documents and Settings\\user\\Start Menu\\Programs\\QelPad Utility.lnk, by lnkinfo:"
  lnkinfo "$shortcut" | sed -n 's/^[[:space:]]*\(Local path\|Command line arguments\|Working directory\)[[:space:]]*: /  \1: /p'
else
  echo "C:\\Documents and Settings\\user\\Start Menu\\Programs\\QelPad Utility.lnk ($(stat -c %s "$shortcut") bytes; lnkinfo from liblnk-utils reads it)"
fi
echo "--- The drive ---"
echo "World drive $drive_id: chip id $chip, $((total / 2048)) MB, private zone $((private / 2048)) MB"
echo "Visible zone (store sector 0, $visible sectors), by mdir:"
mdir -i "$(zone 0)" :: || status=1
if mdir -i "$(zone 0)" "::/Outlook Data" >/dev/null 2>&1; then
  echo "The mail Mail Synchronize put on the drive, by mdir:"
  mdir -/ -i "$(zone 0)" "::/Outlook Data" | sed -n '/^Directory for/p; /[Pp][Ss][Tt]\|[Uu][Pp][Ii]/p'
fi
echo "Private zone (store sector $visible, $private sectors), by mdir:"
mdir -i "$(zone "$visible")" :: || status=1
[ -f "$QV_SNAPSHOT" ] || { echo "No picture was left"; status=1; }
exit $status
