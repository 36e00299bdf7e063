#!/usr/bin/env bash
# Builds the libFuzzer programs of tests/fuzz with clang (in build-fuzz/, with
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs each for a bounded
# time from its seed corpus. A crash, a failed check or a hang ends the script
# with an error; the input that caused it is left in build-fuzz/crashes/.
# Usage: scripts/fuzz.sh [SECONDS_EACH]   (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELM_FUZZ=ON -DVELM_TESTS=OFF -DVELM_DESKTOP=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target velm_fuzzers
# The settings files of fuzz_settings_load go to memory when it can.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
mkdir -p build-fuzz/crashes
for name in store_text settings_load list_text options; do
  echo "fuzz_$name: $seconds s" >&2
  mkdir -p "build-fuzz/corpus/$name"  # what the run finds, beside the seeds
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build-fuzz/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="build-fuzz/crashes/$name-" "build-fuzz/corpus/$name" "tests/fuzz/corpus/$name"
done
