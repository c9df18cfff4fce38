#!/usr/bin/env bash
# The reliability run: the thread tests under ThreadSanitizer, the fault-injection, poisoning and
# thread-stress tests under AddressSanitizer and UndefinedBehaviorSanitizer, and every fuzz
# target for a bounded time from its committed seed corpus. Exits non-zero on any failure.
#   FUZZ_SECONDS  time per fuzz target (default 30)
#   JOBS          build parallelism (default: the number of processors)
set -euo pipefail
cd "$(dirname "$0")/.."
FUZZ_SECONDS=${FUZZ_SECONDS:-30}
JOBS=${JOBS:-$(nproc)}

bash scripts/install-deps.sh

echo "== thread tests under ThreadSanitizer"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$JOBS" --target test_threads test_runtime
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
ctest --preset tsan -L threads
# The runtime folder's own thread tests: the allocator, its thread pools and the locks.
ctest --preset tsan -R '^(AllocatorThreads|AllocatorPools|AllocatorHeapClasses|Locks)\.'
unset TSAN_OPTIONS

echo "== fault injection, pool poisoning and thread stress under AddressSanitizer"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$JOBS" --target test_reliability test_threads
ASAN_OPTIONS="detect_leaks=1 ${ASAN_OPTIONS:-}" ctest --preset asan -L 'reliability|threads'

echo "== fuzz targets, ${FUZZ_SECONDS}s each"
cmake -S fuzz -B build/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build/fuzz -j "$JOBS"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p build/fuzz/artifacts
# Each target is one process on one processor, so up to JOBS of them run side by side, each for
# its whole time; their reports follow in order once all have ended.
names=()
for target in build/fuzz/*_fuzz; do
  name=$(basename "$target" _fuzz)
  seeds=fuzz/corpus/$name
  [ -d "$seeds" ] || { echo "no seed corpus for $name (expected $seeds)" >&2; exit 1; }
  mkdir -p "$work/$name"
  names+=("$name")
  while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do wait -n || true; done
  # New inputs go to the scratch folder; the committed seeds are only read.
  if "$target" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/artifacts/$name-" "$work/$name" "$seeds" 2>"$work/$name.log"; then
    echo 0 >"$work/$name.status"
  else
    echo $? >"$work/$name.status"
  fi &
done
wait
for name in "${names[@]}"; do
  echo "-- $name"
  if [ "$(cat "$work/$name.status" 2>/dev/null)" != 0 ]; then
    tail -n 60 "$work/$name.log" >&2
    echo "fuzz target $name failed; the input is in build/fuzz/artifacts/" >&2
    exit 1
  fi
  grep -E '^(stat::number_of_executed_units|Done)' "$work/$name.log" || true
done
echo "reliability run: ok"
