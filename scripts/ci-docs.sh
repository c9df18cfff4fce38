#!/usr/bin/env bash
# CI: the API reference builds without a single doxygen warning (every public name documented).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/docs.sh --strict
