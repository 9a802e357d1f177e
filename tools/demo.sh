#!/bin/sh
# Sets up, builds and runs the demo: it boots the stand-in runtime kernel
# the way the client start-up does, shows what the kernel answers and shuts
# it down; non-zero exit when a step failed. VX_BUILD_DIR names the build
# directory (default: build, the one tools/test.sh uses, same options).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${VX_BUILD_DIR:-build}
case $dir in
  /*) ;;
  *) dir="$root/$dir" ;;
esac
"$root/tools/setup-debian.sh"
"$root/tools/build.sh" "$dir"
exec "$dir/bin/vxdemo"
