#!/bin/sh
# Sets up, builds and runs the demo: the C program that walks every library
# against the stand-ins and test servers, then the client's main job in
# Python; non-zero exit when a step failed. VX_BUILD_DIR names the build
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
status=0
"$dir/bin/vxdemo" || status=1
"$root/platform/demo/demo_appender.sh" "$dir" || status=1
/usr/bin/python3 "$root/platform/demo/demo_pandas.py" "$dir" || status=1
exit $status
