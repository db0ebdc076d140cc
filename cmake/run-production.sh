#!/usr/bin/env bash
# Starts QV47XX_AP on the emulated line named by QV_WORLD (default: the 16-port line of install/).
# The tool works in a copy of install/ under the build folder (QV_BUILD_DIR, default build/), so its
# counters, logs and the drives' state persist between runs without touching the committed sample
# installation. Without a display it runs offscreen and leaves a snapshot, whose path it prints.
set -uo pipefail
# Paths the user gives are taken from where the user stands, before anything changes folder.
absolute() { case "$1" in /*) printf '%s' "$1" ;; *) printf '%s/%s' "$PWD" "$1" ;; esac; }
[ -n "${QV_WORLD:-}" ] && QV_WORLD=$(absolute "$QV_WORLD")
[ -n "${QV_SNAPSHOT:-}" ] && QV_SNAPSHOT=$(absolute "$QV_SNAPSHOT")
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(absolute "${QV_BUILD_DIR:-$root/build}")
tool="$build/production/run/QV47XX_AP"
work="$build/line"
mkdir -p "$work"
cp -rn "$root/install/." "$work/"
# A world file changed in install/ replaces the working copy's, and the drives' old state goes.
for world in "$root"/install/worlds/*.json; do
  copy="$work/worlds/$(basename "$world")"
  if ! cmp -s "$world" "$copy"; then
    cp "$world" "$copy"
    rm -rf "$copy.state"
  fi
done
# A sample world of install/ runs from its working copy, so that its state stays out of the sources.
case "${QV_WORLD:-}" in
  "$root/install/"*) [ -f "$QV_WORLD" ] && QV_WORLD="$work/${QV_WORLD#"$root/install/"}" ;;
esac
export QV_WORLD="${QV_WORLD:-$work/worlds/line16.json}"
if [ ! -x "$tool" ]; then
  echo "QV47XX_AP is not built; it would run: (cd $work && QV_WORLD=$QV_WORLD $tool)"
  exit 1
fi
cd "$work"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
  export QV_SNAPSHOT="${QV_SNAPSHOT:-$build/QV47XX_AP.png}"
  # The window starts with one row of ports; the second row is one click away.
  export QV_SNAPSHOT_PRESS="${QV_SNAPSHOT_PRESS-1261}"
fi
# A picture left by an earlier run must not pass for this one's.
[ -n "${QV_SNAPSHOT:-}" ] && rm -f "$QV_SNAPSHOT" "$QV_SNAPSHOT.txt"
"$tool" "$@"
status=$?
if [ -n "${QV_SNAPSHOT:-}" ] && [ -f "$QV_SNAPSHOT" ]; then
  echo "Snapshot: $QV_SNAPSHOT (control dump: $QV_SNAPSHOT.txt)"
fi
exit $status
