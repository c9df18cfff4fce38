#!/usr/bin/env bash
# Builds the API reference from the public headers' comments into build/docs/html with doxygen
# (installed when missing). --strict fails on any doxygen warning, an undocumented public name
# among them; CI runs it that way.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --only doxygen
strict=NO
if [ "${1:-}" = "--strict" ]; then strict=FAIL_ON_WARNINGS; fi
rm -rf build/docs
mkdir -p build/docs
# The settings file stays as it is; the strictness is added on the way in.
{ cat docs/Doxyfile; echo "WARN_AS_ERROR = $strict"; } | doxygen -
echo "API reference: build/docs/html/index.html"
