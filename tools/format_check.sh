#!/usr/bin/env bash
# Checks that every C++ source and header in the tree is formatted as .clang-format says, with
# the clang-format version the style was written for (installed when missing). Prints the
# differences and exits non-zero when a file is not; `tools/format_check.sh --fix` formats them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh --format
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  clang-format-16 -i "${files[@]}"
  exit 0
fi
clang-format-16 --dry-run --Werror "${files[@]}"
echo "format_check: ${#files[@]} files formatted as .clang-format says"
