#!/usr/bin/env bash
# Runs PROBE (memcheck_probe.cpp) under Valgrind's memcheck in each of its modes and checks what
# memcheck reports: each leaked block with the MKallocI call's stack, reads after free and past a
# block's ends as errors (naming the block), and nothing at all for the clean program.
set -euo pipefail
probe=$1
valgrind=${XVBASE_VALGRIND_PROGRAM:-valgrind}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() {
  "$valgrind" --tool=memcheck --leak-check=full --num-callers=30 --log-file="$work/$1.log" "$probe" "$1" ||
    { echo "the probe failed in mode $1" >&2; cat "$work/$1.log" >&2; exit 1; }
}

fail() {
  echo "memcheck's report of mode $1: $2" >&2
  cat "$work/$1.log" >&2
  exit 1
}

# The lines of the error or loss record that starts with a line matching $2.
record() {
  awk -v start="$2" '
    $0 ~ start { inside = 1 }
    inside && /^==[0-9]+== *$/ { exit }
    inside { print }' "$work/$1.log"
}

expect_record() {
  local mode=$1 start=$2 text
  shift 2
  text=$(record "$mode" "$start")
  [ -n "$text" ] || fail "$mode" "no record matching '$start'"
  for needed in "$@"; do
    grep -Eq -- "$needed" <<<"$text" || fail "$mode" "the record '$start' lacks '$needed'"
  done
}

run leak
for size in 100 2,000 100,000; do
  expect_record leak "== $size bytes in 1 blocks are definitely lost" 'by 0x[0-9A-F]+: MKallocI' 'Leak\(\)|Leak \('
done

run use-after-free
[ "$(grep -c 'Invalid read of size 1' "$work/use-after-free.log")" -eq 3 ] || fail use-after-free "not three invalid reads"
for size in 64 2,000 100,000; do
  grep -Eq "is 0 bytes inside a block of size $size free'd" "$work/use-after-free.log" ||
    fail use-after-free "no read inside the freed block of $size bytes"
done

run overrun
[ "$(grep -c 'Invalid read of size 1' "$work/overrun.log")" -eq 5 ] || fail overrun "not five invalid reads"
for place in "0 bytes after a block of size 100 " "0 bytes after a block of size 2,000 " \
  "0 bytes after a block of size 100,000 " "1 bytes before a block of size 2,000 " \
  "0 bytes after a (recently re-allocated )?block of size 2,008 "; do
  grep -Eq "is $place" "$work/overrun.log" || fail overrun "no read $place"
done

run clean
grep -q 'ERROR SUMMARY: 0 errors from 0 contexts' "$work/clean.log" || fail clean "errors reported"
if grep -Eq '(definitely|indirectly|possibly) lost: [1-9]' "$work/clean.log"; then fail clean "leaks reported"; fi
echo "memcheck sees the allocator's blocks: ok"
