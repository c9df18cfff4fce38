#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and any named as arguments, when any
# is missing.
set -euo pipefail
# unicode-data: the case-mapping tests read its UnicodeData.txt, and scripts/gen_case_tables.py
# (python3) makes text/case_tables.inc from it.
needed=(cmake make g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev pkg-config unicode-data python3 "$@")
missing=()
for pkg in "${needed[@]}"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]} (run as root, or install them: apt-get install ${missing[*]})" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}"
