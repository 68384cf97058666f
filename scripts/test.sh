#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the g++ build
# with its tests, the clang build under AddressSanitizer and
# UndefinedBehaviorSanitizer, bounded fuzzing of the decode path and of
# ondravel-decode's input, the Windows program with its tests and its ZIP,
# cross-built and run under wine (the first run on a machine also builds Qt,
# FFTW, libsndfile with its codecs, libsoxr and PortAudio for Windows, some
# 20 to 30 minutes), and the Debian
# package's checks. ONDRAVEL_NO_WINDOWS=1 leaves the Windows steps out of a
# quick local run; CI never sets it.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

scripts/install-deps.sh test

# Each step says how long the run has taken so far, to see where CI's time goes.
step() { printf '\n==== %s (%d min %02d s in)\n' "$*" $((SECONDS / 60)) $((SECONDS % 60)); }
# ctest in BUILD with the arguments after it, then its ten slowest tests
# against their limits, pass or fail.
run_tests() {
  local build=$1 status=0
  shift
  ctest --test-dir "$build" --output-on-failure --output-junit "$PWD/$build/test-times.xml" "$@" || status=$?
  scripts/list-slowest-tests.py "$build" "$build/test-times.xml"
  return "$status"
}

step "g++ build and tests"
cmake -S . -B build/gcc -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ >/dev/null
cmake --build build/gcc -j"$jobs"
run_tests build/gcc -j"$jobs"

step "GNU parallel over an archive of recordings, killed half-way and resumed"
scripts/check-parallel.sh build/gcc

step "clang build and tests under AddressSanitizer and UndefinedBehaviorSanitizer"
# -O1, as AddressSanitizer's own guide advises: unoptimised, the demodulator's
# tests took three minutes each under it.
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B build/clang-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_CXX_FLAGS="-O1 $sanitize" -DCMAKE_EXE_LINKER_FLAGS="$sanitize" \
  -DONDRAVEL_BUILD_BENCHMARKS=OFF -DONDRAVEL_BUILD_FUZZERS=ON >/dev/null
cmake --build build/clang-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_tests build/clang-asan -j"$jobs"

step "fuzzing the decode path for ${FUZZ_SECONDS:-60} s"
fuzz/run.sh build/clang-asan/fuzz/decode_fuzzer "${FUZZ_SECONDS:-60}"

step "fuzzing ondravel-decode's input for $(( ${FUZZ_SECONDS:-60} / 2 )) s"
fuzz/run.sh build/clang-asan/fuzz/decode_command_fuzzer "$(( ${FUZZ_SECONDS:-60} / 2 ))" fuzz/command_corpus

if [ "${ONDRAVEL_NO_WINDOWS:-0}" != 1 ]; then
  step "the Windows program: cross-built Qt, program, tests and ZIP"
  JOBS=$jobs scripts/build-windows.sh build/windows-cross
  step "the Windows program under wine: tests, ZIP, window, recordings in each format"
  JOBS=$jobs ONDRAVEL_SYNTHESIZER=$PWD/build/gcc/bench/synthesize_recording \
    scripts/check-windows.sh build/windows-cross
fi

step "Debian package: build, unpack and check the installed program"
JOBS=$jobs scripts/check-package.sh
step "done"
