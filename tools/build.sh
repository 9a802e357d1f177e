#!/bin/sh
# Configures and builds the tree: the one configuration that tools/demo.sh
# and tools/test.sh share, so whichever runs second builds only what is
# missing.
#   tools/build.sh <build-dir> [cmake options...] [-- targets...]
# The build directory is relative to the tree unless absolute. Warnings are
# errors (-DVX_WERROR=ON; a later -DVX_WERROR=OFF wins). Options stay in the
# directory's cache, so a later call without them keeps them. Without
# targets everything is built.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}
[ $# -gt 0 ] && shift
case $dir in
  /*) ;;
  *) dir="$root/$dir" ;;
esac
# options stay in "$@"; the words after "--" are targets
targets=""
after=0
for a do
  shift
  if [ $after -eq 1 ]; then
    targets="$targets $a"
  elif [ "$a" = "--" ]; then
    after=1
  else
    set -- "$@" "$a"
  fi
done
cmake -S "$root" -B "$dir" -G Ninja -DVX_WERROR=ON "$@" >/dev/null
if [ -n "$targets" ]; then
  # shellcheck disable=SC2086 # target names are single words
  cmake --build "$dir" --target $targets
else
  cmake --build "$dir"
fi
