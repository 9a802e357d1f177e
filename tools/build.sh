#!/bin/sh
# Configures and builds the tree: tools/build.sh <build-dir> [cmake options...]
set -eu
dir=${1:-build}
[ $# -gt 0 ] && shift
root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root" -B "$root/$dir" -G Ninja "$@" >/dev/null
cmake --build "$root/$dir"
