#!/usr/bin/env bash
# arm64 Linux: cross-builds the library, xvtool and every test with Debian's cross compiler and
# the arm64 libraries (CMake preset arm64, build/arm64), then runs all the tests under qemu-user.
# The tests start programs of their own (xvtool, death-test children), which are arm64 programs
# too: the kernel hands them to qemu through binfmt_misc, registered here from qemu-user-binfmt's
# description when no service did (no systemd in CI). Needs root the first time (apt-get, binfmt).
#   JOBS  build and test parallelism (default: the number of processors)
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}

bash scripts/install-deps.sh --arm64

binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/qemu-aarch64" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "arm64 programs are not registered with binfmt_misc; run once as root" >&2
    exit 1
  fi
  mountpoint -q "$binfmt" || mount -t binfmt_misc binfmt_misc "$binfmt"
  cat /usr/lib/binfmt.d/qemu-aarch64.conf >"$binfmt/register"
fi

echo "== cross build (build/arm64)"
cmake --preset arm64 >/dev/null
cmake --build --preset arm64 -j "$JOBS" >build/arm64/build.log 2>&1 || {
  tail -n 60 build/arm64/build.log >&2
  exit 1
}
aarch64-linux-gnu-readelf -h build/arm64/libxvbase.so | grep -q 'Machine: *AArch64' ||
  { echo "build/arm64/libxvbase.so is not an arm64 library" >&2; exit 1; }
build/arm64/tools/xvtool --version  # started by the kernel, through binfmt_misc

echo "== the tests under qemu-user"
ctest --preset arm64 -j "$JOBS"
