#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing.
#   install-deps.sh            the build, the tests and the sanitizer builds (make test, CI)
#   install-deps.sh --demo     only what building xvtool and running its default job need
#   install-deps.sh --only P.. only the packages named (the API reference's doxygen, for example)
#   install-deps.sh --arm64    the tests' packages, the arm64 cross compiler, the arm64 libraries
#                              (multiarch) and qemu-user to run what it builds
# Further arguments name more packages (the benchmarks' ones, for example).
set -euo pipefail
# valgrind: its valgrind/memcheck.h, through which the library describes its blocks to memcheck.
demo=(cmake make g++ pkg-config zlib1g-dev libdeflate-dev valgrind)
# unicode-data: the case-mapping tests read its UnicodeData.txt, and scripts/gen_case_tables.py
# (python3) makes text/case_tables.inc from it. python3-pil: the PNG tests' independent reader.
# gdb: the pretty-printer test. pngcheck: the PNG tests' checker of the file's structure.
tests=(clang libclang-rt-14-dev libgtest-dev libgmock-dev unicode-data python3 python3-pil gdb pngcheck)
# The cross build links the arm64 libraries and runs under qemu with the multiarch arm64 C and
# C++ libraries; qemu-user-binfmt describes the arm64 programs to the kernel's binfmt_misc.
arm64=(crossbuild-essential-arm64 qemu-user qemu-user-binfmt libstdc++6:arm64 zlib1g-dev:arm64
  libdeflate-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64)
if [ "${1:-}" = "--demo" ]; then
  shift
  needed=("${demo[@]}" "$@")
elif [ "${1:-}" = "--only" ]; then
  shift
  needed=("$@")
elif [ "${1:-}" = "--arm64" ]; then
  shift
  needed=("${demo[@]}" "${tests[@]}" "${arm64[@]}" "$@")
else
  needed=("${demo[@]}" "${tests[@]}" "$@")
fi
# A package named without an architecture is the build machine's own: once the arm64 copies of
# the same libraries are installed beside it, its bare name no longer names one package, so it is
# asked for with the native architecture (or as one of the packages for all architectures).
native=$(dpkg --print-architecture)
installed() {
  case $1 in
    *:*) dpkg -s "$1" >/dev/null 2>&1 ;;
    *) dpkg -s "$1:$native" >/dev/null 2>&1 ||
      [ "$(dpkg-query -W -f='${Architecture} ${db:Status-Abbrev}' "$1" 2>/dev/null)" = "all ii " ] ;;
  esac
}
missing=()
for pkg in "${needed[@]}"; do
  installed "$pkg" || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]} (run as root, or install them: apt-get install ${missing[*]})" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
for pkg in "${missing[@]}"; do
  if [[ $pkg == *:arm64 ]] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    dpkg --add-architecture arm64
  fi
done
# Waits for another apt-get that holds dpkg's or the package lists' lock rather than failing at once.
for attempt in $(seq 30); do
  apt-get update -qq -o DPkg::Lock::Timeout=300 && break
  [ "$attempt" -lt 30 ] || exit 1
  sleep 10
done
apt-get install -y -qq -o DPkg::Lock::Timeout=300 "${missing[@]}"
