#!/usr/bin/env bash
# Builds everything and runs the whole suite three times: an optimised build
# (followed by its Debian package, checked, installed and removed again),
# then AddressSanitizer + UndefinedBehaviorSanitizer, then ThreadSanitizer on the
# tests where threads meet: the audio thread against the message thread, the fit
# worker and the convolution's loader. Last, the saved-state reader and the
# recordings loader (WAV, AIFF, FLAC) are fuzzed for half a minute each
# (libFuzzer, clang). Any sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)

echo "== Release build and tests"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"

echo "== Debian package: lintian, install, the installed files, removal"
scripts/check-package.sh

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVELORIN_SANITIZE=address,undefined -DVELORIN_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0 \
    ctest --test-dir build/asan --output-on-failure -j "$jobs"

echo "== ThreadSanitizer"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVELORIN_SANITIZE=thread -DVELORIN_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/tsan -j "$jobs" --target velorin_plugin_tests velorin_ui_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build/tsan --output-on-failure -j "$jobs" -R 'Concurrent|FitOrchestration|ConvolutionEngine'

echo "== Fuzzing the saved-state reader and the recordings loader (libFuzzer + ASan + UBSan, 30 s each)"
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DVELORIN_SANITIZE=fuzzer-no-link,address,undefined -DVELORIN_BUILD_FUZZERS=ON \
      -DVELORIN_BUILD_TESTS=OFF -DVELORIN_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/fuzz -j "$jobs" --target velorin_state_fuzzer velorin_recordings_fuzzer
for target in state recordings; do
    fuzzer=build/fuzz/fuzz/velorin_${target}_fuzzer
    rm -rf "build/fuzz/seeds-$target" && "$fuzzer" -velorin_write_seeds="build/fuzz/seeds-$target"
    mkdir -p "build/fuzz/corpus-$target"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "$fuzzer" -max_total_time=30 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=build/fuzz/ \
                  -dict="fuzz/$target.dict" \
                  "build/fuzz/corpus-$target" "build/fuzz/seeds-$target"
done
