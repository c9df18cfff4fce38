#!/bin/sh
# Fails when the shared library exports anything of its internal namespaces.
set -eu
library="$1"
nm="${NM:-nm}"
symbols=$("$nm" -D --defined-only -C "$library")
if [ -z "$symbols" ]; then
  echo "no exported symbols found in $library" >&2
  exit 1
fi
for public in MKallocI MKreallocI MKfree FormatError Util_Trace cpu_capabilities os_ver; do
  echo "$symbols" | grep -q " $public\b" || { echo "public symbol $public is not exported" >&2; exit 1; }
done
internal=$(echo "$symbols" | grep -E ' (xv|xvplat)::|\(anonymous namespace\)' || true)
if [ -n "$internal" ]; then
  echo "internal symbols exported from $library:" >&2
  echo "$internal" >&2
  exit 1
fi
echo "exports: ok ($(echo "$symbols" | wc -l) symbols)"
