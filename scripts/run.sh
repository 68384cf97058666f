#!/usr/bin/env bash
# Installs what is missing, builds the program and starts its window.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
cmake -S . -B build/run -DCMAKE_BUILD_TYPE=Release \
  -DONDRAVEL_BUILD_TESTS=OFF -DONDRAVEL_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/run -j"$(nproc 2>/dev/null || echo 2)" --target ondravel-cw-decoder
exec build/run/ui/ondravel-cw-decoder
