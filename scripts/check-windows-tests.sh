#!/usr/bin/env bash
# Cross-builds the decoding library and its tests for 64-bit Windows with
# mingw-w64 and runs them under wine through ctest, without a display. This
# is where a 32-bit `long`, the Windows C runtime's number formatting and
# narrow file names show up.
# Usage: check-windows-tests.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/mingw}

scripts/install-deps.sh test

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DONDRAVEL_GTEST_SOURCE_DIR=/usr/src/googletest \
  -DONDRAVEL_BUILD_UI=OFF -DONDRAVEL_BUILD_BENCHMARKS=OFF -DONDRAVEL_BUILD_FUZZERS=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-2}"

# A throw-away prefix; no Mono or Gecko, which wineboot would offer to fetch.
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
WINEPREFIX=$(mktemp -d)
unset DISPLAY WAYLAND_DISPLAY
stop_wine() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap stop_wine EXIT
# A persistent server started with every stream closed: otherwise wine's
# background processes keep ctest's output pipe open and ctest never returns.
wineserver -p </dev/null >/dev/null 2>&1
wineboot --init </dev/null >/dev/null 2>&1

ctest --test-dir "$build" --output-on-failure -j"${JOBS:-2}"
