#!/bin/sh
# Builds the suites that run threads (ctest label "threads") with
# ThreadSanitizer and runs them: tools/tsan.sh [ctest options...]
# TSAN_BUILD_DIR names the build directory (default: build-tsan).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${TSAN_BUILD_DIR:-build-tsan}
case $dir in
  /*) ;;
  *) dir="$root/$dir" ;;
esac
"$root/tools/setup-debian.sh"
"$root/tools/build.sh" "$dir" -DVX_TSAN=ON -DVX_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -- thread_tests
cd "$dir"
# second_deadlock_stack: both stacks of a lock-order report
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
  ctest -L threads --output-on-failure -j"$(nproc)" --timeout 300 "$@"
