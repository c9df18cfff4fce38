#!/usr/bin/env bash
# Prints why each test of the last ctest run in the build folder $1 was skipped: the reason its
# GTEST_SKIP() gave, which ctest's own summary leaves out.
set -euo pipefail
log="$1/Testing/Temporary/LastTest.log"
[ -f "$log" ] || exit 0
awk '
  /: Skipped$/ { getline reason; waiting = 1; next }
  waiting && /^\[  SKIPPED \] [^ ]+ \(/ {
    if (reason ~ /^\[  SKIPPED \]/) reason = "(no reason given)"
    if (!printed++) print "Why they were skipped:"
    print "\t" $4 ": " reason
    waiting = 0
  }
' "$log"
