#!/usr/bin/env bash
# Compiles every public header on its own, with g++ and clang++ at -Wall -Wextra -Werror, and
# rejects public headers that use #if (include guards excepted) or include internal headers.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for header in include/xvbase/*.h include/xvbase.h; do
  name=${header#include/}
  if grep -nE '^[[:space:]]*#[[:space:]]*(if|ifdef|elif|else)\b' "$header" \
      | grep -vE '#[[:space:]]*ifndef[[:space:]]+XVBASE_[A-Z0-9_]+_H' ; then
    echo "$header: conditional compilation in a public header" >&2
    status=1
  fi
  if grep -nE '#include[[:space:]]*"' "$header" | grep -vE '"xvbase/[a-z0-9_]+\.h"'; then
    echo "$header: includes a header that is not public" >&2
    status=1
  fi
  printf '#include <%s>\n#include <%s>\n' "$name" "$name" > "$work/one.cpp"
  for compiler in g++ clang++; do
    if ! "$compiler" -std=c++17 -Wall -Wextra -Werror -fsyntax-only -Iinclude "$work/one.cpp" \
        2> "$work/errors.txt"; then
      echo "$header: does not compile alone with $compiler" >&2
      cat "$work/errors.txt" >&2
      status=1
    fi
  done
done
if [ "$status" -eq 0 ]; then echo "public header check: ok"; fi
exit "$status"
