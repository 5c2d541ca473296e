#!/usr/bin/env bash
# Installs the dependencies, builds satview and runs the whole test suite,
# first in a plain build ($SATVIEW_BUILD_DIR, default ./build) with the
# benchmarks compiled (not run), clang-tidy on the changed files and every
# fuzz corpus replayed, whose Debian package it then builds, installs, tries
# and removes; then in a build under AddressSanitizer and
# UndefinedBehaviorSanitizer next to it (<build>-sanitize; SATVIEW_SANITIZE=0
# skips it), and last the tests labelled threads under ThreadSanitizer
# (<build>-tsan; SATVIEW_TSAN=0 skips it).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${SATVIEW_BUILD_DIR:-$here/build}
"$here/scripts/install-deps.sh"

export QT_QPA_PLATFORM=offscreen

# Every C++ file is as .clang-format writes it (SATVIEW_FORMAT_CHECK=0 skips
# the check).
format_check=${SATVIEW_FORMAT_CHECK:-1}
if [ "$format_check" != 0 ]; then
  "$here/scripts/format-check.sh"
fi

# The benchmarks are built with the plain build so that they keep compiling;
# they are not run here.
SATVIEW_BUILD_TARGETS= SATVIEW_BUILD_DIR=$build "$here/scripts/build.sh" -DSATVIEW_BUILD_BENCH=ON

# clang-tidy on the files the change touches (SATVIEW_TIDY=0 skips it).
if [ "${SATVIEW_TIDY:-1}" != 0 ]; then
  "$here/scripts/tidy.sh" "$build"
fi

ctest --test-dir "$build" --output-on-failure -j2 --timeout 300

# The Debian package of the plain build, installed and run from its installed
# paths, then removed (SATVIEW_PACKAGE=0 skips it).
if [ "${SATVIEW_PACKAGE:-1}" != 0 ]; then
  "$here/scripts/package-check.sh" "$build"
fi

if [ "${SATVIEW_SANITIZE:-1}" != 0 ]; then
  SATVIEW_BUILD_TARGETS= SATVIEW_BUILD_DIR=$build-sanitize "$here/scripts/build.sh" -DCMAKE_BUILD_TYPE=Debug -DSATVIEW_SANITIZE=ON
  LSAN_OPTIONS="suppressions=$here/scripts/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}" \
    ctest --test-dir "$build-sanitize" --output-on-failure -j2 --timeout 600
fi

# ThreadSanitizer runs only the tests labelled threads (their code runs on
# several threads), which the target threads_tests builds; the window and the
# tools are not built there.
if [ "${SATVIEW_TSAN:-1}" != 0 ]; then
  cmake -S "$here" -B "$build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSATVIEW_TSAN=ON \
    -DSATVIEW_BUILD_GUI=OFF -DSATVIEW_BUILD_TOOLS=OFF
  cmake --build "$build-tsan" --target threads_tests
  ctest --test-dir "$build-tsan" --output-on-failure -j2 --timeout 600 -L '^threads$'
fi
