#!/bin/sh
# Builds the Base64 benchmark and runs it: the client's codec against
# OpenSSL's EVP_EncodeBlock / EVP_DecodeBlock on the same data in the same
# run, with the ratios.
#   bench/base64/run.sh [seconds per measurement, default 0.2]
# BENCH_BUILD_DIR names the build directory (default: build-base64).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=${BENCH_BUILD_DIR:-build-base64}
case $dir in
  /*) ;;
  *) dir="$root/$dir" ;;
esac
"$root/tools/setup-debian.sh"
cmake -S "$root" -B "$dir" -G Ninja -DVX_BENCH=ON >/dev/null
ninja -C "$dir" -j3 base64_bench >/dev/null
"$dir/bin/base64_bench" "$@"
