#!/usr/bin/env bash
# Configures and builds satview into ./build (or $SATVIEW_BUILD_DIR): every
# target, or only those named in $SATVIEW_BUILD_TARGETS (blank-separated).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${SATVIEW_BUILD_DIR:-$here/build}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
read -r -a targets <<<"${SATVIEW_BUILD_TARGETS:-}"
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "$build" --target "${targets[@]}"
else
  cmake --build "$build"
fi
