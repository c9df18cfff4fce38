#!/bin/sh
# Fails when the shared library exports anything of its internal namespaces, misses a public
# symbol, or holds a symbol that would keep it loaded.
set -eu
library="$1"
nm="${NM:-nm}"
symbols=$("$nm" -D --defined-only -C "$library")
if [ -z "$symbols" ]; then
  echo "no exported symbols found in $library" >&2
  exit 1
fi
# xvbase::result_category: one category object for every module, so it must come from here.
for public in MKallocI MKreallocI MKfree FormatError Util_Trace cpu_capabilities os_ver xvbase::result_category; do
  echo "$symbols" | grep -q " $public\b" || { echo "public symbol $public is not exported" >&2; exit 1; }
done
internal=$(echo "$symbols" | grep -E ' (xv|xvplat)::|\(anonymous namespace\)' || true)
if [ -n "$internal" ]; then
  echo "internal symbols exported from $library:" >&2
  echo "$internal" >&2
  exit 1
fi
# A unique symbol (a static of an inline function, e.g. from std::to_string) would keep the
# library loaded after its last dlclose.
unique=$("$nm" -D --defined-only "$library" | grep ' u ' || true)
if [ -n "$unique" ]; then
  echo "unique symbols in $library keep it from being unloaded:" >&2
  echo "$unique" | ${CXXFILT:-c++filt} >&2
  exit 1
fi
echo "exports: ok ($(echo "$symbols" | wc -l) symbols)"
