#!/bin/sh
# Builds the text library's libFuzzer targets with clang in build-fuzz and
# runs each for the given number of seconds (default 60):
#   tools/fuzz.sh [seconds]
# Exits non-zero when a target finds a crash; the input is left in
# build-fuzz/fuzz-artifacts/.
set -eu
secs=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
dir="$root/build-fuzz"
targets="text_fuzz_decoders text_fuzz_convert text_fuzz_modified text_fuzz_normcompare text_fuzz_case"

# a cache made with another compiler cannot be switched to clang
if [ -f "$dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_C_COMPILER:.*clang' "$dir/CMakeCache.txt"; then
  rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
fi
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DVX_FUZZ=ON -DVX_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$dir" -j3 $targets

mkdir -p "$dir/fuzz-artifacts"
status=0
for t in $targets; do
  corpus="$dir/fuzz-corpus/$t"
  mkdir -p "$corpus"
  echo "== $t ($secs s)"
  if ! "$dir/bin/$t" -max_total_time="$secs" -max_len=4096 -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$dir/fuzz-artifacts/$t-" "$corpus" "$root/fuzz/seeds" 2>"$dir/fuzz-artifacts/$t.log"; then
    echo "!! $t failed; see $dir/fuzz-artifacts/$t.log"
    tail -n 40 "$dir/fuzz-artifacts/$t.log"
    status=1
  else
    grep -E '^Done' "$dir/fuzz-artifacts/$t.log" || true
  fi
done
exit $status
