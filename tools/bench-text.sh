#!/bin/sh
# Builds the text benchmark and runs it: the library's conversions, checks,
# counts, modified UTF-8 and case mapping next to ICU and iconv doing the
# same work on the same input in the same run, on four kinds of text as one
# 1 MiB text and as 16- to 64-byte strings. The runs are interleaved in a
# random order, repeated, and pinned to one core where taskset exists;
# the table gives each ratio as the median of the repetitions' ratios with
# their lowest and highest.
#   tools/bench-text.sh [benchmark flags...]
# The flags come after the script's own, so they win: a quick run is
#   tools/bench-text.sh --benchmark_min_time=0.01
# BENCH_BUILD_DIR names the build directory (default: build-text1),
# BENCH_CPU the core to run on (default: the last one), BENCH_REPS the
# number of repetitions (default: 5).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${BENCH_BUILD_DIR:-build-text1}
case $dir in
  /*) ;;
  *) dir="$root/$dir" ;;
esac
reps=${BENCH_REPS:-5}
"$root/tools/setup-debian.sh"
cmake -S "$root" -B "$dir" -G Ninja -DVX_BENCH=ON >/dev/null
ninja -C "$dir" -j3 text_bench >/dev/null
out="$dir/text_bench.json"
pin=""
if command -v taskset >/dev/null 2>&1; then
  cpu=${BENCH_CPU:-$(($(nproc) - 1))}
  pin="taskset -c $cpu"
fi
# shellcheck disable=SC2086 # pin is a command and its arguments, or nothing
$pin "$dir/bin/text_bench" --benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=0.1 --benchmark_out="$out" --benchmark_out_format=json "$@" \
  >"$dir/text_bench.log" 2>&1 || { tail -n 20 "$dir/text_bench.log" >&2; exit 1; }
/usr/bin/python3 - "$out" "${pin:-not pinned}" <<'PY'
import json, statistics, sys
doc = json.load(open(sys.argv[1]))
ctx = doc["context"]
load = ctx.get("load_avg") or []
print("%s, %d CPUs at %d MHz, %s; load %s" % (ctx.get("host_name", "?"), ctx.get("num_cpus", 0),
      ctx.get("mhz_per_cpu", 0), sys.argv[2], " ".join("%.1f" % x for x in load) or "?"))
runs = {}
for r in doc["benchmarks"]:
    if r.get("error_occurred"):
        sys.exit("%s: %s" % (r["name"], r.get("error_message")))
    if r.get("run_type") != "iteration":
        continue
    name = r["run_name"]
    runs.setdefault(name, {})[r.get("repetition_index", 0)] = r["bytes_per_second"] / 1e6
if not runs:
    sys.exit("no runs")
reps = max(len(v) for v in runs.values())
print("MB/s of UTF-8 text (median of %d); ratio = ours / theirs: median of the repetitions' ratios "
      "[lowest-highest]" % reps)

notes = {
    "to_utf32": "UTF-8 -> UTF-32LE (ICU: ucnv UTF-32LE). Ours accepts overlong forms and encoded "
                "surrogates by design, ICU and iconv reject them: validate_to_utf32 pairs the strict forms",
    "from_utf32": "UTF-32LE -> UTF-8 (ICU: ucnv)",
    "to_utf32_16": "UTF-16LE -> UTF-32LE (ICU: u_strToUTF32)",
    "from_utf32_16": "UTF-32LE -> UTF-16LE (ICU: u_strFromUTF32)",
    "validate": "the caller's walk, isLegalUTF8 on each sequence past the ASCII bytes; icu: ICU's "
                "whole-buffer check (u_strFromUTF8 preflighting, which also counts), icu_walk: the same "
                "walk with U8_NEXT",
    "validate_to_utf32": "the walk, then ConvertToUTF32, against ICU's and iconv's own strict conversions",
    "count": "vxzsu8NumChars against a U8_FWD_1 walk: not like for like (ICU checks each trail byte's range)",
    "count_nul": "UTF8_SLEN against a U8_FWD_1 walk to the NUL: not like for like (ours steps by the lead "
                 "byte alone)",
    "modified_encode": "vxzsu8Encode, option 0, against ICU's CESU-8 (the same form); iconv has none",
    "modified_decode": "vxzsu8Decode, option 0, against ICU's CESU-8",
    "upper": "vxzsu8Upper in place (each run first copies the text back) with u_toupper as the NLS "
             "extension's mapping, against u_strToUpper on UTF-16 (full mapping, e.g. ß to SS)",
}
# the targets: conversions at least 1.0x ICU and 2x iconv, the walk 1.0x ICU
targets = {r: {"icu": 1.0, "iconv": 2.0} for r in ("to_utf32", "from_utf32", "to_utf32_16", "from_utf32_16")}
targets["validate"] = {"icu": 1.0}
targets["validate_to_utf32"] = {"icu": 1.0}

# the rows in the order the benchmark defines them, then kind and size
row_order = list(notes)
kind_order = ["mixed", "ascii", "cjk", "latin"]
side_order = ["vx", "icu", "icu_walk", "iconv"]
rows = {}
for name in runs:
    row, kind, size, side = name.split("/")
    rows.setdefault((row, kind, size), {})[side] = runs[name]
def rank(key):
    row, kind, size = key
    return (row_order.index(row) if row in row_order else len(row_order), row,
            kind_order.index(kind) if kind in kind_order else len(kind_order), kind, size != "1MiB", size)
order = sorted(rows, key=rank)

def ratio(a, b):
    common = sorted(set(a) & set(b))
    rs = [a[i] / b[i] for i in common if b[i] > 0]
    return statistics.median(rs), min(rs), max(rs)

short = []
last = None
for key in order:
    row, kind, size = key
    sides = rows[key]
    if row != last:
        print("\n%s: %s" % (row, notes.get(row, "")))
        last = row
    others = sorted((s for s in sides if s != "vx"), key=lambda s: side_order.index(s) if s in side_order else 9)
    cells = ["%-6s %-7s vx %7.0f" % (kind, size, statistics.median(sides["vx"].values()))]
    for s in others:
        cells.append("%s %7.0f" % (s, statistics.median(sides[s].values())))
    for s in others:
        med, lo, hi = ratio(sides["vx"], sides[s])
        cells.append("vx/%s %5.2f [%.2f-%.2f]" % (s, med, lo, hi))
        want = targets.get(row, {}).get(s)
        if want is not None and med < want:
            short.append("%s/%s/%s: %.2fx %s, target %.1fx" % (row, kind, size, med, s, want))
    print("  " + "   ".join(cells))
print()
if short:
    print("short of the targets (median ratio):")
    for s in short:
        print("  " + s)
else:
    print("every target holds (conversions >= 1.0x ICU and >= 2x iconv, the walk >= 1.0x ICU)")
PY
