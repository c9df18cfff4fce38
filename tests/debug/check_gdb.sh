#!/usr/bin/env bash
# Runs gdb in batch mode on PROGRAM with the commands in SCRIPT and compares what its prints show
# ("$N = ..." lines) with EXPECTED. Further arguments go to gdb before the program (for example
# -iex "add-auto-load-safe-path DIR" for printers beside a library outside gdb's safe path).
# The printers must come from gdb's auto-loading: the script sources nothing itself.
set -euo pipefail
program=$1 script=$2 expected=$3
shift 3
gdb=${XVBASE_GDB:-gdb}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$gdb" -nx -batch "$@" -x "$script" "$program" >"$out" 2>&1 </dev/null || {
  cat "$out" >&2
  echo "gdb failed" >&2
  exit 1
}
if ! grep -E '^\$[0-9]+ = ' "$out" | diff -u "$expected" -; then
  echo "--- gdb's whole output:" >&2
  cat "$out" >&2
  exit 1
fi
echo "gdb printers: ok"
