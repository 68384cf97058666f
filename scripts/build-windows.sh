#!/usr/bin/env bash
# Builds the 64-bit Windows program on Linux: the prefixes of cross-built Qt
# and pixman (scripts/build-windows-qt.sh) and of FFTW, libsndfile with its
# codecs, libsoxr and PortAudio (scripts/build-windows-audio.sh) first, both
# cached, then the program, its window tests and the decoder's tests through
# the windows-cross preset, and the ZIP with CPack:
# DIR/ondravel-cw-decoder-<version>-win64.zip. The preset asks pkg-config for
# static linking (PKG_CONFIG_ARGN=--static): the libraries it finds there
# (pixman, libsndfile and the rest) are static, so their own dependencies
# are linked too.
# Usage: build-windows.sh [DIR]   (default build/windows-cross)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/windows-cross}

scripts/install-deps.sh windows
ONDRAVEL_WINDOWS_QT=$(scripts/build-windows-qt.sh | tail -n 1)
ONDRAVEL_WINDOWS_AUDIO=$(scripts/build-windows-audio.sh | tail -n 1)
# The preset puts both in CMAKE_PREFIX_PATH, which the toolchain file makes
# find roots and pkg-config's only search path.
export ONDRAVEL_WINDOWS_QT ONDRAVEL_WINDOWS_AUDIO

# pkg-config's answers stay in CMake's cache: a tree configured against other
# prefixes (an older cache key) starts afresh, or it would link the old ones.
prefixes=$ONDRAVEL_WINDOWS_QT:$ONDRAVEL_WINDOWS_AUDIO
fresh=()
[ "$(cat "$build/.ondravel-prefixes" 2>/dev/null)" = "$prefixes" ] || fresh=(--fresh)
cmake --preset windows-cross -B "$build" "${fresh[@]}" >/dev/null
echo "$prefixes" >"$build/.ondravel-prefixes"
cmake --build "$build" -j"${JOBS:-$(nproc 2>/dev/null || echo 2)}"
rm -f "$build"/ondravel-cw-decoder-*-win64.zip
(cd "$build" && cpack -G ZIP >/dev/null)
ls -l "$build"/ondravel-cw-decoder-*-win64.zip
