#!/usr/bin/env bash
# The include rule: which folder's code may include which. The library's folders form layers,
# each including only itself, the layers below it and the public headers, so no two folders
# include each other. System headers (names ending in .h or holding a '/') belong to the back
# ends that CMake picks; portable code includes only the C++ standard library's headers.
set -euo pipefail
cd "$(dirname "$0")/.."

# folder: the folders its code may include besides its own ("public" = include/xvbase*).
declare -A allowed=(
  [platform]=""
  [runtime]="platform public"
  [errors]="platform runtime public"
  [text]="platform runtime errors public"
  [util]="platform runtime errors text public"
  [io]="platform runtime errors text public"
  [framebuffer]="platform runtime errors text io public"
  [tools]="public"
)
# The platform contract may see the shared Windows-style types and nothing else of the API.
platform_public='^xvbase/(wintypes|export)\.h$'
# Back ends chosen in CMake: the only places that may include system headers.
back_ends='^(platform/posix|platform/cpu|runtime/poison|text/simd)/'

status=0
fail() {
  echo "$1: $2" >&2
  status=1
}

for folder in "${!allowed[@]}"; do
  [ -d "$folder" ] || continue
  while IFS= read -r file; do
    while IFS=: read -r line text; do
      if [[ $text =~ \#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
        target=${BASH_REMATCH[1]}
        case $target in
          xvbase.h | xvbase/*) layer=public ;;
          */*) layer=${target%%/*} ;;
          *) layer=local ;;
        esac
        if [ "$layer" = "$folder" ]; then continue; fi
        if [ "$layer" = local ]; then
          fail "$file:$line" "\"$target\": write includes from the source root (folder/name.h)"
        elif [ "$layer" = public ] && [ "$folder" = platform ]; then
          [[ $target =~ $platform_public ]] ||
            fail "$file:$line" "\"$target\": the platform layer sees only xvbase/wintypes.h and xvbase/export.h"
        elif [[ " ${allowed[$folder]} " != *" $layer "* ]]; then
          fail "$file:$line" "\"$target\": $folder/ may not include $layer/ (allowed: ${allowed[$folder]:-none})"
        fi
      elif [[ $text =~ \#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
        target=${BASH_REMATCH[1]}
        if [[ $target == *.h || $target == */* ]] && ! [[ $file =~ $back_ends ]] && [ "$folder" != tools ]; then
          fail "$file:$line" "<$target>: system headers only in the back ends (platform/posix, platform/cpu, runtime/poison, text/simd)"
        fi
      fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' "$file" || true)
  done < <(find "$folder" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.inc' \) | sort)
done

if [ "$status" -eq 0 ]; then echo "include rule: ok"; fi
exit "$status"
