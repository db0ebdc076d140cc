# Sourced by the test scripts: skip <why> reports the test skipped (exit 77), or failed when
# QV_REQUIRE_TOOLS is 1 (the ci presets, where every tool is installed).
skip() {
  if [ "${QV_REQUIRE_TOOLS:-0}" = 1 ]; then
    echo "FAIL: $*"
    exit 1
  fi
  echo "SKIPPED: $*"
  exit 77
}
