#!/bin/sh
# Sets up, builds and runs the demo.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup-debian.sh"
"$root/tools/build.sh" build
exec "$root/build/bin/vxdemo"
