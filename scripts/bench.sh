#!/usr/bin/env bash
# Installs what the benchmarks need, builds them in Release mode, runs every family (each in a
# process of its own) and writes bench/RESULTS.md with the chart bench/ratios.png.
#
# Settings (environment): XVBASE_BENCH_SCALE multiplies the large data sizes (e.g. 0.05 for a quick
# run), XVBASE_BENCH_REPETITIONS (default 5) and XVBASE_BENCH_MIN_TIME (seconds, default 0.3) set
# how long each benchmark runs, XVBASE_BENCH_FILTER limits the run to matching benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh libmimalloc-dev libjemalloc-dev libicu-dev libfmt-dev libbenchmark-dev gnuplot-nox python3 imagemagick

cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)"

repetitions=${XVBASE_BENCH_REPETITIONS:-5}
min_time=${XVBASE_BENCH_MIN_TIME:-0.3}
filter=${XVBASE_BENCH_FILTER:-.}
results=build/bench/results
rm -rf "$results"
mkdir -p "$results"

started=$(date +%s)
failed=()
for exe in build/bench/bench/bench_*; do
  [ -x "$exe" ] || continue
  # One process per family, so that no family inherits another's threads or heap state.
  families=$("$exe" --benchmark_list_tests=true --benchmark_filter="$filter" | cut -d/ -f1 | sort -u)
  for family in $families; do
    echo "running $family ($(basename "$exe"))"
    # A family that fails is reported and left out; the others still make the report.
    if ! "$exe" --benchmark_filter="^$family/.*($filter)" \
      --benchmark_repetitions="$repetitions" \
      --benchmark_enable_random_interleaving=true \
      --benchmark_report_aggregates_only=true \
      --benchmark_min_time="$min_time" \
      --benchmark_out="$results/$family.json" --benchmark_out_format=json >"$results/$family.txt"; then
      echo "family $family failed; see $results/$family.txt" >&2
      failed+=("$family")
      rm -f "$results/$family.json"
    fi
  done
done
elapsed=$(( $(date +%s) - started ))

python3 scripts/bench_report.py "$results"/*.json --out bench/RESULTS.md --chart bench/ratios.png \
  --note "build=CMake preset \`bench\` (Release)" \
  --note "repetitions=$repetitions, random interleaving, at least ${min_time} s each; figures are medians" \
  --note "data scale (XVBASE_BENCH_SCALE)=${XVBASE_BENCH_SCALE:-1}" \
  --note "run time=${elapsed} s" \
  ${failed[@]:+--note "families that failed (left out)=${failed[*]}"}
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed families: ${failed[*]}" >&2
  exit 1
fi
