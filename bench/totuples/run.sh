#!/bin/sh
# Builds the toTuples benchmark and runs it: toTuples on a table of
# 1,000,000 rows against struct.iter_unpack on the same row bytes, in the
# same interpreter and run, with the ratios.
#   bench/totuples/run.sh [rows, default 1000000] [runs, default 5]
# BENCH_BUILD_DIR names the build directory (default: build-totuples).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=${BENCH_BUILD_DIR:-build-totuples}
case $dir in
  /*) ;;
  *) dir="$root/$dir" ;;
esac
"$root/tools/setup-debian.sh"
cmake -S "$root" -B "$dir" -G Ninja -DVX_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$dir" -j3 totuples_bench vxmk vxnls log4qor vxktb >/dev/null
exec "$dir/bin/totuples_bench" "$@"
