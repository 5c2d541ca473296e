#!/usr/bin/env bash
# Checks that every C++ file of the tree is as clang-format (.clang-format)
# writes it, and names those that are not. Changes nothing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
format=$(command -v clang-format-14 || command -v clang-format)
mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
unformatted=()
for f in "${files[@]}"; do
  "$format" --dry-run -Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
done
if [ ${#unformatted[@]} -gt 0 ]; then
  printf 'format-check: not as clang-format writes it: %s\n' "${unformatted[@]}" >&2
  echo "format-check: ${#unformatted[@]} of ${#files[@]} files differ" >&2
  exit 1
fi
echo "format-check: all ${#files[@]} files as clang-format writes them"
