#!/usr/bin/env bash
# Starts DiskMender on the emulated bench install/worlds/mender.json (or the world QV_WORLD names),
# in a fresh copy of install/diskmender/ (build/diskmender-bench/), so the bench's drive is damaged
# anew each time. With a display the window opens for the operator. Without one it presses START,
# confirms the warning, waits for the end of the run, leaves a picture (QV_SNAPSHOT, default
# build/DiskMender.png) and prints the log, the time taken, and fsck.fat -n and mdir of the
# recovered drive.
# targets: DiskMender DiskMender_tour
set -uo pipefail
absolute() { case "$1" in /*) printf '%s' "$1" ;; *) printf '%s/%s' "$PWD" "$1" ;; esac; }
[ -n "${QV_WORLD:-}" ] && QV_WORLD=$(absolute "$QV_WORLD")
[ -n "${QV_SNAPSHOT:-}" ] && QV_SNAPSHOT=$(absolute "$QV_SNAPSHOT")
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(absolute "${QV_BUILD_DIR:-$root/build}")
work="$build/diskmender-bench"
rm -rf "$work"
mkdir -p "$work/worlds"
cp -r "$root/install/diskmender/." "$work/"
cp "$root/install/worlds/mender.json" "$work/worlds/"
# Another bench also runs next to the fresh copy: its D: is the folder above its own worlds/.
if [ -n "${QV_WORLD:-}" ]; then
  cp "$QV_WORLD" "$work/worlds/"
  QV_WORLD="$work/worlds/$(basename "$QV_WORLD")"
fi
export QV_WORLD="${QV_WORLD:-$work/worlds/mender.json}"
cd "$work"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  tool="$build/diskmender/DiskMender"
  [ -x "$tool" ] || { echo "DiskMender is not built: $tool"; exit 1; }
  exec "$tool" "$@"
fi
tour="$build/diskmender/DiskMender_tour"
[ -x "$tour" ] || { echo "DiskMender is not built: $tour"; exit 1; }
export QT_QPA_PLATFORM=offscreen
export QV_SNAPSHOT="${QV_SNAPSHOT:-$build/DiskMender.png}"
rm -f "$QV_SNAPSHOT"
PATH="$PATH:/usr/sbin:/sbin" "$tour" "$@"
