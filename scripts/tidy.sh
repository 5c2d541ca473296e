#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) over the C++ files that a change
# touches, with the compile commands of a build folder ($1, default ./build).
# The change is what differs from the merge base of HEAD and its first parent
# (on a merge: what the merge brings; else: the last commit), working tree
# included; $SATVIEW_TIDY_BASE names another base. Without that history every
# file of the build is checked. A header that changed brings the .cpp beside
# it. Any finding fails the run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
cd "$here"

[ -f "$build/compile_commands.json" ] || {
  echo "tidy: $build/compile_commands.json is missing: configure that build first" >&2
  exit 1
}

# The files the build compiles, relative to the source folder.
mapfile -t compiled < <(python3 - "$build/compile_commands.json" "$here" <<'EOF'
import json, os, sys
root = os.path.realpath(sys.argv[2])
seen = set()
for entry in json.load(open(sys.argv[1])):
    path = os.path.realpath(os.path.join(entry.get("directory", ""), entry["file"]))
    if path.startswith(root + os.sep):
        rel = os.path.relpath(path, root)
        if not rel.startswith("build") and rel not in seen:
            seen.add(rel)
            print(rel)
EOF
)

base=${SATVIEW_TIDY_BASE:-}
if [ -z "$base" ] && git rev-parse -q --verify HEAD^1 >/dev/null 2>&1; then
  base=$(git merge-base HEAD HEAD^1)
fi

files=()
if [ -z "$base" ]; then
  echo "tidy: no history to compare with; checking every file the build compiles"
  files=("${compiled[@]}")
else
  declare -A wanted=()
  while IFS= read -r changed; do
    case "$changed" in
      *.cpp) wanted["$changed"]=1 ;;
      *.h) wanted["${changed%.h}.cpp"]=1 ;;
    esac
  done < <(git diff --name-only --diff-filter=d "$base" --)
  for f in "${compiled[@]}"; do
    [ -n "${wanted[$f]:-}" ] && files+=("$f")
  done
  echo "tidy: ${#files[@]} changed file(s) against $(git rev-parse --short "$base")"
fi
[ ${#files[@]} -gt 0 ] || exit 0

tidy=$(command -v clang-tidy-14 || command -v clang-tidy)
jobs=${SATVIEW_TIDY_JOBS:-2}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
printf '%s\n' "${files[@]}" | xargs -r -P "$jobs" -n 4 "$tidy" -p "$build" --quiet >"$log" 2>&1 || status=$?
grep -v '^[0-9]* warnings\? generated\.$\|^Suppressed [0-9]* warnings\|^Use -header-filter\|^[0-9]* warnings\? treated as errors\?$' "$log" || true
if [ "$status" -ne 0 ]; then
  echo "tidy: clang-tidy found something (see above)" >&2
  exit 1
fi
echo "tidy: clean"
