#!/bin/sh
# Builds the text benchmark and runs it: the library's UTF-8 validation,
# character count and UTF-8 <-> UTF-32 conversion on 1 MiB of mixed text,
# next to ICU and iconv doing the same in the same run, with the ratios.
#   tools/bench-text.sh [benchmark flags...]
# The flags come after the script's own, so they win: a quick run is
#   tools/bench-text.sh --benchmark_min_time=0.01
# BENCH_BUILD_DIR names the build directory (default: build-text1).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${BENCH_BUILD_DIR:-build-text1}
case $dir in
  /*) ;;
  *) dir="$root/$dir" ;;
esac
"$root/tools/setup-debian.sh"
cmake -S "$root" -B "$dir" -G Ninja -DVX_BENCH=ON >/dev/null
ninja -C "$dir" -j3 text_bench >/dev/null
out="$dir/text_bench.json"
"$dir/bin/text_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_min_time=0.2 --benchmark_out="$out" --benchmark_out_format=json "$@" \
  >"$dir/text_bench.log" 2>&1
/usr/bin/python3 - "$out" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
ctx, runs = doc["context"], doc["benchmarks"]
print("%s, %d CPUs at %d MHz; median of 5" % (ctx.get("host_name", "?"), ctx.get("num_cpus", 0), ctx.get("mhz_per_cpu", 0)))
rate = {}
for r in runs:
    if r.get("error_occurred"):
        sys.exit("%s: %s" % (r["name"], r.get("error_message")))
    if r.get("aggregate_name") == "median":
        rate[r["run_name"]] = r["bytes_per_second"] / 1e6
rows = ["validate", "count", "to_utf32", "from_utf32"]
print("%-11s %10s %10s %10s %8s %9s" % ("row", "vx MB/s", "ICU MB/s", "iconv MB/s", "vx/ICU", "vx/iconv"))
worst = None
for row in rows:
    vx, icu, ic = (rate.get("%s_%s" % (row, k)) for k in ("vx", "icu", "iconv"))
    print("%-11s %10.0f %10.0f %10.0f %8.2f %9.2f" % (row, vx, icu, ic, vx / icu, vx / ic))
    worst = min(worst, vx / icu) if worst is not None else vx / icu
print("slowest row against ICU: %.2f" % worst)
print("validate: a walk that asks isLegalUTF8 for each sequence past the ASCII bytes,\n"
      "          against ICU's whole-buffer preflighting conversion")
PY
