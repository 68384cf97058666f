#!/usr/bin/env bash
# Builds the 64-bit Windows program on Linux: the prefix of cross-built Qt and
# pixman first (scripts/build-windows-qt.sh, cached), then the program, its
# window tests and the decoder's tests through the windows-cross preset, and
# the ZIP with CPack: DIR/ondravel-cw-decoder-<version>-win64.zip.
# Usage: build-windows.sh [DIR]   (default build/windows-cross)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/windows-cross}

scripts/install-deps.sh windows
ONDRAVEL_WINDOWS_QT=$(scripts/build-windows-qt.sh | tail -n 1)
export ONDRAVEL_WINDOWS_QT

cmake --preset windows-cross -B "$build" >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc 2>/dev/null || echo 2)}"
rm -f "$build"/ondravel-cw-decoder-*-win64.zip
(cd "$build" && cpack -G ZIP >/dev/null)
ls -l "$build"/ondravel-cw-decoder-*-win64.zip
