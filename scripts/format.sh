#!/usr/bin/env bash
# Formats every C and C++ source in the tree with the root .clang-format, or with --check
# reports the files that differ from it and exits non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' '*.hpp' '*.cc')
if [[ "${1:-}" == "--check" ]]; then
  clang-format --dry-run --Werror "${files[@]}"
else
  clang-format -i "${files[@]}"
fi
