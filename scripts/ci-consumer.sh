#!/usr/bin/env bash
# Installs the library to a temporary prefix, then builds and runs examples/consumer against the
# installed package twice, through find_package(xvbase CONFIG) and through pkg-config xvbase.pc,
# and examples/std_interop through find_package; gdb prints the library's types in a program
# built against it with the printers installed beside it.
# Any failure (install, configure, compile, link, run) fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d "${TMPDIR:-/tmp}/xvbase-consumer.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
jobs=$(nproc)

echo "== building and installing the library into $prefix"
cmake -S . -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DXVBASE_BUILD_TESTS=OFF >/dev/null
cmake --build "$work/build" -j "$jobs" >/dev/null
cmake --install "$work/build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/xvtool"
"$prefix/bin/xvtool" error 0xC20203E8
(cd "$work" && "$prefix/bin/xvtool" raster --width 320 --height 240 --scratch "$work" --out installed.bmp)
test -s "$work/installed.bmp"
test -s "$prefix/share/man/man1/xvtool.1.gz"              # man xvtool
test -s "$prefix/share/bash-completion/completions/xvtool"  # its bash completion

echo "== consumer through find_package(xvbase CONFIG)"
cmake -S examples/consumer -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer" -j "$jobs" >/dev/null
"$work/consumer/consumer"  # the imported target carries the library's location

echo "== the standard-library example through find_package(xvbase CONFIG)"
cmake -S examples/std_interop -B "$work/std_interop" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/std_interop" -j "$jobs" >/dev/null
"$work/std_interop/std_interop"

echo "== consumer through pkg-config"
libdir=$(dirname "$(find "$prefix" -name 'libxvbase.so' -print -quit)")
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# The README's command line: the run path makes the program find the library by itself.
# shellcheck disable=SC2046
${CXX:-c++} -std=c++17 examples/consumer/main.cpp -o "$work/consumer-pc" \
  $(pkg-config --cflags --libs xvbase) -Wl,-rpath,"$libdir"
"$work/consumer-pc"

echo "== gdb loads the installed printers by itself"
# Outside gdb's own data directory the installed auto-load folder is named to gdb, as the README
# says; the printers themselves come from gdb's auto-loading.
${CXX:-c++} -std=c++17 -g -O0 tests/debug/gdb_probe.cpp -o "$work/gdb-probe" \
  $(pkg-config --cflags --libs xvbase) -Wl,-rpath,"$libdir"
bash tests/debug/check_gdb.sh "$work/gdb-probe" tests/debug/printers.gdb tests/debug/printers.expected \
  -iex "add-auto-load-scripts-directory $prefix/share/gdb/auto-load" \
  -iex "add-auto-load-safe-path $prefix/share/gdb/auto-load"

echo "== the README shows the example as it is"
# The README's C++ block is the example without its first (comment) line.
awk '/^```cpp$/ {inside = 1; next} inside && /^```$/ {exit} inside' README.md > "$work/readme-example.cpp"
tail -n +2 examples/consumer/main.cpp | diff -u "$work/readme-example.cpp" -

echo "consumer check: ok"
