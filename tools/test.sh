#!/bin/sh
# Sets up, builds and runs every test. Extra cmake options may follow, and
# VX_BUILD_DIR names the build directory (default: build, the one
# tools/demo.sh uses).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${VX_BUILD_DIR:-build}
case $dir in
  /*) ;;
  *) dir="$root/$dir" ;;
esac
"$root/tools/setup-debian.sh"
"$root/tools/build.sh" "$dir" "$@"
cd "$dir"
ctest --output-on-failure -j"$(nproc)" --timeout 300
if ls "$root"/tests/python/test_*.py >/dev/null 2>&1; then
  VX_BUILD_DIR="$dir" /usr/bin/python3 -m pytest -q "$root/tests/python"
fi
