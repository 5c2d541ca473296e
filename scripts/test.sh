#!/usr/bin/env bash
# Installs the dependencies, builds satview and runs the whole test suite,
# first in a plain build, then in one under AddressSanitizer and
# UndefinedBehaviorSanitizer (SATVIEW_SANITIZE=0 skips the second).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"

export QT_QPA_PLATFORM=offscreen

cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$here/build"
ctest --test-dir "$here/build" --output-on-failure -j2 --timeout 300

if [ "${SATVIEW_SANITIZE:-1}" != 0 ]; then
  cmake -S "$here" -B "$here/build-sanitize" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSATVIEW_SANITIZE=ON
  cmake --build "$here/build-sanitize"
  ctest --test-dir "$here/build-sanitize" --output-on-failure -j2 --timeout 600
fi
