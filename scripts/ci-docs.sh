#!/usr/bin/env bash
# CI: the API reference builds without a single doxygen warning (every public name documented),
# and every program in docs/GUIDE.md compiles against the release build's library and runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/docs.sh --strict
# The library alone; after `make test` this finds it built already.
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target xvbase >/dev/null
bash scripts/check-guide.sh build/release
