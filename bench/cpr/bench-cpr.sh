#!/bin/sh
# Builds the formatting benchmark and runs it: cpr_format_buff into a stack
# buffer against snprintf, and cpr_sprintf into a kernel pool against
# snprintf with a heap copy, on integers with width and flags, hexadecimal
# and narrow strings with width and precision (target: at most 1.5 times
# snprintf's time), and floating values through the kernel's locale
# (reported, no target). Ratios are times against snprintf, measured in the
# same run.
#   bench/cpr/bench-cpr.sh [benchmark flags...]
# A quick run: bench/cpr/bench-cpr.sh --benchmark_min_time=0.01
# BENCH_BUILD_DIR names the build directory (default: build-cpr-bench).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=${BENCH_BUILD_DIR:-build-cpr-bench}
case $dir in
  /*) ;;
  *) dir="$root/$dir" ;;
esac
"$root/tools/setup-debian.sh"
cmake -S "$root" -B "$dir" -G Ninja -DVX_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$dir" -j3 cpr_bench >/dev/null
out="$dir/cpr_bench.json"
"$dir/bin/cpr_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_min_time=0.2 --benchmark_out="$out" --benchmark_out_format=json "$@" \
  >"$dir/cpr_bench.log" 2>&1
/usr/bin/python3 - "$out" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
ctx, runs = doc["context"], doc["benchmarks"]
print("%s, %d CPUs at %d MHz; median of 5" % (ctx.get("host_name", "?"), ctx.get("num_cpus", 0), ctx.get("mhz_per_cpu", 0)))
ns = {}
for r in runs:
    if r.get("error_occurred"):
        sys.exit("%s: %s" % (r["name"], r.get("error_message")))
    if r.get("aggregate_name") == "median":
        ns[r["run_name"]] = r["real_time"] * {"ns": 1, "us": 1e3, "ms": 1e6}[r["time_unit"]]
print("%-8s %11s %8s %8s %12s %8s %9s %9s  %s" % ("row", "snprintf ns", "cpr ns", "cpr/snp", "snp+heap ns",
      "pool ns", "pool/snp", "pool/heap", "target"))
worst = 0
for row, target in (("ints", True), ("hex", True), ("strings", True), ("floats", False)):
    snp, cpr, heap, pool = (ns["%s_%s" % (row, k)] for k in ("snprintf", "cpr", "heap", "pool"))
    print("%-8s %11.1f %8.1f %8.2f %12.1f %8.1f %9.2f %9.2f  %s" % (row, snp, cpr, cpr / snp, heap, pool, pool / snp,
          pool / heap, "<= 1.50 (cpr/snp, pool/heap)" if target else "none (kernel locale)"))
    if target:
        worst = max(worst, cpr / snp, pool / heap)
print("slowest targeted ratio (cpr/snp or pool/heap): %.2f" % worst)
print("pool/heap: cpr_sprintf (first pass, pool block, copy) against snprintf, malloc and copy;\n"
      "           the allocators differ (the stand-in kernel's pool against malloc)")
PY
