#!/usr/bin/env bash
# Keeps the system headers of the POSIX back end inside platform/posix/.
set -euo pipefail
cd "$(dirname "$0")/.."
hits=$(grep -rnE '#include[[:space:]]*<(unistd|sys/mman|pthread)\.h>' \
  $(ls -d runtime errors text util io framebuffer include platform 2>/dev/null) --include='*.cpp' --include='*.h' \
  | grep -v '^platform/posix/' || true)
if [ -n "$hits" ]; then
  echo "system headers outside platform/posix/:" >&2
  echo "$hits" >&2
  exit 1
fi
echo "platform include check: ok"
