#!/usr/bin/env bash
# Starts FlashProbe on the emulated bench install/worlds/flashprobe.json (or the world QV_WORLD
# names), in a fresh copy of install/flashprobe/ (build/flashprobe-bench/). With a display the
# window opens for the operator. Without one it tours the window headless: ReScan Device, slot 1,
# the first Flash PN offered, Get Info, then the sample script loaded and executed; it leaves a
# picture (QV_SNAPSHOT, default build/FlashProbe.png) and prints the slot lines, the part, the
# geometry, each script line's result, the defect lists and any error.
# targets: FlashProbe FlashProbe_tour
set -uo pipefail
absolute() { case "$1" in /*) printf '%s' "$1" ;; *) printf '%s/%s' "$PWD" "$1" ;; esac; }
[ -n "${QV_WORLD:-}" ] && QV_WORLD=$(absolute "$QV_WORLD")
[ -n "${QV_SNAPSHOT:-}" ] && QV_SNAPSHOT=$(absolute "$QV_SNAPSHOT")
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(absolute "${QV_BUILD_DIR:-$root/build}")
work="$build/flashprobe-bench"
rm -rf "$work"
mkdir -p "$work/worlds"
cp -r "$root/install/flashprobe/." "$work/"
cp "$root/install/worlds/flashprobe.json" "$work/worlds/"
export QV_WORLD="${QV_WORLD:-$work/worlds/flashprobe.json}"
cd "$work"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  tool="$build/flashprobe/FlashProbe"
  [ -x "$tool" ] || { echo "FlashProbe is not built: $tool"; exit 1; }
  exec "$tool" "$@"
fi
tour="$build/flashprobe/FlashProbe_tour"
[ -x "$tour" ] || { echo "FlashProbe is not built: $tour"; exit 1; }
export QT_QPA_PLATFORM=offscreen
export QV_SNAPSHOT="${QV_SNAPSHOT:-$build/FlashProbe.png}"
rm -f "$QV_SNAPSHOT" "$QV_SNAPSHOT.txt"
"$tour" "$@"
