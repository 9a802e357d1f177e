#!/bin/sh
# Builds and runs the GPU compiler's formatting benchmark; it prints each
# row's ratio against snprintf measured in the same run.
#   bench/imc/run.sh [benchmark flags...]
# BENCH_BUILD_DIR names the build directory (default: build-imc-bench).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=${BENCH_BUILD_DIR:-build-imc-bench}
case $dir in
  /*) ;;
  *) dir="$root/$dir" ;;
esac
"$root/tools/setup-debian.sh"
cmake -S "$root" -B "$dir" -G Ninja -DVX_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$dir" -j3 imc_bench >/dev/null
exec "$dir/bin/imc_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
