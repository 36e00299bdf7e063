#!/usr/bin/env bash
# Builds and runs every test: once in a release build (and its Debian
# package, scripts/test_package.sh), once under
# AddressSanitizer and UndefinedBehaviorSanitizer, the 32-bit Windows build
# under wine (scripts/test_win32.sh), then the fuzz programs for a bounded
# time (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --windows
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
bash scripts/test_package.sh build   # the .deb, unpacked and checked

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVELM_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

# The 32-bit Windows build, its tests under wine (build-win32).
bash scripts/test_win32.sh

# The libFuzzer programs (clang, build-fuzz), about 20 s each.
bash scripts/fuzz.sh 20
