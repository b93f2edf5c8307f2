#!/usr/bin/env bash
# Sets up, builds and passes every test: the include order of the layers, the
# Release suite, the wallet's WebAssembly build, the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, every library under clang's
# thread-safety analysis, and a short smoke run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
start=$(date +%s)
launcher=()
# Paths under the checkout hash relative, so every clone shares the cache.
export CCACHE_BASEDIR="$PWD"
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

echo "== layers include only the layers below them"
scripts/check-layers.py

echo "== release build and tests"
scripts/build.sh
ctest --test-dir build/release --output-on-failure -j"$jobs" --timeout 900

echo "== browser build (wasm32-wasi) of the shared code"
scripts/wasm-check.sh

echo "== sanitizer build and tests"
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Release -DL1_SANITIZE=ON -DL1_WERROR=OFF -DL1_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build build/sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/sanitize --output-on-failure -j"$jobs" --timeout 1800

echo "== clang build: every library under the thread-safety analysis, and the fuzz targets"
cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DL1_FUZZ=ON -DL1_TESTS=OFF -DL1_BENCH=OFF -DL1_WERROR=OFF "${launcher[@]}" >/dev/null
cmake --build build/fuzz -j"$jobs" --target libraries fuzzers

echo "== fuzz smoke"
for fuzzer in build/fuzz/fuzz/*_fuzz; do
  [ -x "$fuzzer" ] || continue
  echo "-- $(basename "$fuzzer")"
  "$fuzzer" -max_total_time="${L1_FUZZ_SECONDS:-20}" -print_final_stats=0 >/dev/null 2>build/fuzz/last.log ||
    { tail -50 build/fuzz/last.log; exit 1; }
done

echo "== all tests passed in $(( $(date +%s) - start )) s"
