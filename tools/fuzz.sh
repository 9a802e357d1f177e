#!/bin/sh
# Builds the libFuzzer targets with clang and runs them side by side, as
# many at a time as there are cores, each for the given number of seconds
# (default 60):
#   tools/fuzz.sh [seconds]
# The targets are the executables named *_fuzz_* of a -DVX_FUZZ=ON build
# (tests/fuzz/fuzz.cmake makes them); a new one is picked up when built
# there. FUZZ_BUILD_DIR names the build directory (default: build-fuzz),
# FUZZ_JOBS how many targets run at a time (default: the cores).
# Each target T starts from its own seeds, fuzz/seeds/T/, framed the way T
# reads its bytes (fuzz/frame_seeds.py writes those made from plain files
# and must leave them as they are). Before fuzzing, T runs over those
# seeds alone with VX_FUZZ_REQUIRE_REACH=1 (fuzz/fuzz_reach.h): T fails
# when it has no seeds, when one of them fails, or when none reaches the
# point where T checks its main property.
# Each target's output goes to <dir>/fuzz-artifacts/<target>.log (the seed
# run's to <target>.reach.log) and the inputs it finds to
# <dir>/fuzz-corpus/<target>/. Exits non-zero when a target fails; its
# input is left in <dir>/fuzz-artifacts/<target>-crash-*.
set -eu
secs=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${FUZZ_BUILD_DIR:-build-fuzz}
case $dir in
  /*) ;;
  *) dir="$root/$dir" ;;
esac
"$root/tools/setup-debian.sh"
# the seeds' framing needs only the source tree: checked before building
/usr/bin/python3 "$root/fuzz/frame_seeds.py" --check

# a cache made with another compiler cannot be switched to clang
if [ -f "$dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_C_COMPILER:.*clang' "$dir/CMakeCache.txt"; then
  rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
fi
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DVX_FUZZ=ON -DVX_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=$(ninja -C "$dir" -t targets all |
  sed -n 's#^bin/\([A-Za-z0-9_]*_fuzz_[A-Za-z0-9_]*\): [A-Z]*_EXECUTABLE_LINKER_.*#\1#p' | sort)
if [ -z "$targets" ]; then
  echo "fuzz: the build in $dir has no *_fuzz_* executables" >&2
  exit 1
fi
# shellcheck disable=SC2086 # target names are single words
ninja -C "$dir" -j3 $targets

art="$dir/fuzz-artifacts"
mkdir -p "$art"
rm -f "$art"/*.failed
jobs=${FUZZ_JOBS:-$(nproc)}

# Each target over its own seeds, each once; a failure leaves
# <target>.failed behind, holding the log to show.
began=$(date +%s)
# shellcheck disable=SC2016 # expanded by the inner shell
echo "$targets" | xargs -P "$jobs" -I{} sh -c '
  t=$1 dir=$2 root=$3
  art="$dir/fuzz-artifacts" log="$dir/fuzz-artifacts/$t.reach.log"
  files=$(find "$root/fuzz/seeds/$t" -type f 2>/dev/null | sort)
  if [ -z "$files" ]; then
    echo "no seeds in fuzz/seeds/$t" >"$log"
    echo "$log" >"$art/$t.failed"
    echo "FAILED $t: no seeds in fuzz/seeds/$t"
    exit 0
  fi
  rc=0
  # shellcheck disable=SC2086 # seed file names are single words
  VX_FUZZ_REQUIRE_REACH=1 "$dir/bin/$t" -timeout=10 -artifact_prefix="$art/$t-seed-" $files >"$log" 2>&1 || rc=$?
  if [ $rc -eq 86 ]; then
    echo "$log" >"$art/$t.failed"
    echo "FAILED $t: no seed in fuzz/seeds/$t reaches its success path (FUZZ_REACHED)"
  elif [ $rc -ne 0 ]; then
    echo "$log" >"$art/$t.failed"
    echo "FAILED $t: a seed in fuzz/seeds/$t fails; see $log"
  fi' sh {} "$dir" "$root"
echo "== seeds: every target over its own, in $(($(date +%s) - began)) s"

echo "== $(echo "$targets" | wc -l) targets, $secs s each, up to $jobs at a time"
# shellcheck disable=SC2016 # expanded by the inner shell
echo "$targets" | xargs -P "$jobs" -I{} sh -c '
  t=$1 dir=$2 root=$3 secs=$4
  art="$dir/fuzz-artifacts"
  [ -f "$art/$t.failed" ] && exit 0
  mkdir -p "$dir/fuzz-corpus/$t"
  if "$dir/bin/$t" -max_total_time="$secs" -max_len=4096 -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$art/$t-" "$dir/fuzz-corpus/$t" "$root/fuzz/seeds/$t" >"$art/$t.log" 2>&1; then
    echo "ok     $t: $(grep -E "^Done" "$art/$t.log" || echo "no final stats")"
  else
    echo "$art/$t.log" >"$art/$t.failed"
    echo "FAILED $t; see $art/$t.log"
  fi' sh {} "$dir" "$root" "$secs"

status=0
for t in $targets; do
  if [ -f "$art/$t.failed" ]; then
    log=$(cat "$art/$t.failed")
    echo "!! $t failed; the end of $log:"
    tail -n 40 "$log"
    status=1
  fi
done
exit $status
