#!/usr/bin/env bash
# Starts QV47XX_AP from install/ on the emulated line named by QV_WORLD (default: the 16-port line).
# Without a display it runs offscreen and leaves a snapshot, whose path it prints.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool="$root/build/production/run/QV47XX_AP"
export QV_WORLD="${QV_WORLD:-$root/install/worlds/line16.json}"
if [ ! -x "$tool" ]; then
  echo "QV47XX_AP is not built yet; it would run: (cd $root/install && QV_WORLD=$QV_WORLD $tool)"
  exit 0
fi
cd "$root/install"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
  export QV_SNAPSHOT="${QV_SNAPSHOT:-$root/build/QV47XX_AP.png}"
fi
"$tool" "$@"
status=$?
if [ -n "${QV_SNAPSHOT:-}" ]; then
  echo "Snapshot: $QV_SNAPSHOT (control dump: $QV_SNAPSHOT.txt)"
fi
exit $status
