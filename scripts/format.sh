#!/usr/bin/env bash
# Formats every C and C++ source in the tree with the root .clang-format, or with --check
# reports the files that differ from it and exits non-zero. clang-format 14 is the one the
# tree is formatted with (other versions place a few line breaks differently).
set -euo pipefail
cd "$(dirname "$0")/.."
format=clang-format-14
command -v "$format" >/dev/null || format=clang-format
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' '*.hpp' '*.cc')
if [[ "${1:-}" == "--check" ]]; then
  "$format" --dry-run --Werror "${files[@]}"
else
  "$format" -i "${files[@]}"
fi
