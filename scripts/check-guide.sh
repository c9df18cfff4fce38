#!/usr/bin/env bash
# Compiles every C++ block of docs/GUIDE.md as a program of its own against the library in a
# build folder (default build/release, whose libxvbase.so must be built), with warnings as
# errors, and runs it in a scratch folder, showing what each prints. Any failure fails the script
# and names the block.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
library=$(find "$build" -maxdepth 1 -name 'libxvbase.so' -print -quit)
if [ -z "$library" ]; then
  echo "no libxvbase.so in $build: build the library first" >&2
  exit 1
fi
libdir=$(cd "$(dirname "$library")" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/xvbase-guide.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Block n goes to block-n.cpp, named in block-n.name after the section heading above it.
awk -v dir="$work" '
  /^## / { section = substr($0, 4) }
  /^```cpp$/ { n++; file = sprintf("%s/block-%d.cpp", dir, n); print section > (dir "/block-" n ".name"); inside = 1; next }
  inside && /^```$/ { inside = 0; close(file); next }
  inside { print > file }
' docs/GUIDE.md
blocks=$(find "$work" -name 'block-*.cpp' | sort -V)
if [ -z "$blocks" ]; then
  echo "no C++ blocks found in docs/GUIDE.md" >&2
  exit 1
fi

# Compiled side by side, then run one after another.
pids=()
for source in $blocks; do
  ${CXX:-c++} -std=c++17 -Wall -Wextra -Werror -Iinclude "$source" -o "${source%.cpp}" \
    -L"$libdir" -lxvbase -Wl,-rpath,"$libdir" 2> "${source%.cpp}.errors" &
  pids+=($!)
done
status=0
index=0
for source in $blocks; do
  name=$(cat "${source%.cpp}.name")
  if ! wait "${pids[$index]}"; then
    echo "guide, \"$name\": does not compile" >&2
    cat "${source%.cpp}.errors" >&2
    status=1
  elif ! (cd "$work" && TMPDIR="$work" "${source%.cpp}" > "${source%.cpp}.out" 2>&1); then
    echo "guide, \"$name\": the program failed" >&2
    cat "${source%.cpp}.out" >&2
    status=1
  else
    echo "== $name"
    sed 's/^/   /' "${source%.cpp}.out"
  fi
  index=$((index + 1))
done
if [ "$status" -eq 0 ]; then echo "guide: ok ($(echo "$blocks" | wc -l) programs compiled and run)"; fi
exit "$status"
