#!/bin/sh
# Sets up, builds and runs every test. Extra cmake options may follow, and
# VX_BUILD_DIR names the build directory (default: build).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${VX_BUILD_DIR:-build}
"$root/tools/setup-debian.sh"
"$root/tools/build.sh" "$dir" -DVX_WERROR=ON "$@"
cd "$root/$dir"
ctest --output-on-failure -j"$(nproc)" --timeout 300
if [ -d "$root/tests/python" ] && ls "$root"/tests/python/test_*.py >/dev/null 2>&1; then
  VX_BUILD_DIR="$root/$dir" /usr/bin/python3 -m pytest -q "$root/tests/python"
fi
