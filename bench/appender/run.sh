#!/bin/sh
# Builds the socket appender's benchmark and runs it: a producer in the
# benchmark's process and a consumer process on loopback, events per second
# with none lost and the 99th percentile of one append while the consumer
# is stopped, each beside plain blocking sends of the same message bytes to
# a reader that discards them; the median and 99th percentile of a
# producer's handshake beside a plain TCP connect with the same writes and
# reads; in the same run, with the ratios.
#   bench/appender/run.sh [events, default 500000]
# BENCH_BUILD_DIR names the build directory (default: build-appender).
# Exits non-zero when an event is lost or a target is missed.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=${BENCH_BUILD_DIR:-build-appender}
case $dir in
  /*) ;;
  *) dir="$root/$dir" ;;
esac
"$root/tools/setup-debian.sh"
cmake -S "$root" -B "$dir" -G Ninja -DVX_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$dir" -j3 appender_bench >/dev/null
exec "$dir/bin/appender_bench" "$@"
