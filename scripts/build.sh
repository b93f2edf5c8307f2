#!/usr/bin/env bash
# Release build into build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
launcher=()
# Paths under the checkout hash relative, so every clone shares the cache.
export CCACHE_BASEDIR="$PWD"
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
cmake --build build/release -j"$jobs" "$@"
