#!/usr/bin/env bash
# The Debian packages: builds them (`make package`), fails on any lintian error, installs them
# with apt-get as a user would, then uses the installed copy: xvtool, the consumer example through
# find_package and through pkg-config, and gdb's printers loaded by gdb itself. The packages are
# purged again at the end, also when a step fails, so that no later step and no other build sees
# an installed libxvbase. Needs root (apt-get); CI runs as root.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "ci-package.sh installs packages with apt-get: run it as root" >&2
  exit 1
fi
bash scripts/install-deps.sh dpkg-dev lintian gdb pkg-config
mkdir -p build
make package >build/package.log 2>&1 || {
  tail -n 60 build/package.log >&2
  echo "make package failed (build/package.log)" >&2
  exit 1
}
packages=(build/package/packages/*.deb)
names=()
for deb in "${packages[@]}"; do
  names+=("$(dpkg-deb -f "$deb" Package)")
done

echo "== lintian (errors fail, warnings are shown)"
status=0
lintian --fail-on error "${packages[@]}" >build/package/lintian.log 2>&1 || status=$?
grep -v 'running with root privileges' build/package/lintian.log || true
[ "$status" -eq 0 ] || { echo "lintian found errors" >&2; exit 1; }

for name in "${names[@]}"; do
  if dpkg -s "$name" >/dev/null 2>&1; then
    echo "$name is installed already; remove it first (apt-get purge $name)" >&2
    exit 1
  fi
done
work=$(mktemp -d "${TMPDIR:-/tmp}/xvbase-package.XXXXXX")
cleanup() {
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${names[@]}" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "== apt-get install ${packages[*]}"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${packages[@]/#/./}" >"$work/apt.log" 2>&1 || {
  cat "$work/apt.log" >&2
  exit 1
}

echo "== xvtool from the tools package, with its manual page and bash completion"
xvtool --version
for file in /usr/share/man/man1/xvtool.1.gz /usr/share/bash-completion/completions/xvtool; do
  dpkg -S "$file" | grep -q '^xvbase-tools:' || { echo "xvbase-tools lacks $file" >&2; exit 1; }
done
xvtool error 0xC20203E8
(cd "$work" && xvtool raster --width 64 --height 48 --scratch "$work" --out installed.png -q)
test -s "$work/installed.png"

echo "== consumer through find_package(xvbase CONFIG), from the system's own paths"
cmake -S examples/consumer -B "$work/consumer" >/dev/null
cmake --build "$work/consumer" >/dev/null
"$work/consumer/consumer"

echo "== consumer through pkg-config"
# shellcheck disable=SC2046
${CXX:-c++} -std=c++17 examples/consumer/main.cpp -o "$work/consumer-pc" $(pkg-config --cflags --libs xvbase)
"$work/consumer-pc"

echo "== gdb's printers from the runtime package, loaded by gdb alone"
# shellcheck disable=SC2046
${CXX:-c++} -std=c++17 -g -O0 tests/debug/gdb_probe.cpp -o "$work/gdb-probe" $(pkg-config --cflags --libs xvbase)
bash tests/debug/check_gdb.sh "$work/gdb-probe" tests/debug/printers.gdb tests/debug/printers.expected

echo "== purge"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${names[@]}" >/dev/null
for name in "${names[@]}"; do
  if dpkg -s "$name" 2>/dev/null | grep -q '^Status: install'; then
    echo "$name is still installed" >&2
    exit 1
  fi
done
echo "packages: ok"
