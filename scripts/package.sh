#!/usr/bin/env bash
# Builds the Debian package l1-node_<version>_amd64.deb with CPack: a Release
# build in build/release (reused when it is there; BUILD_DIR overrides),
# then the three executables and the package. Prints the package's path.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${BUILD_DIR:-build/release}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target deb >&2
version=$(sed -n 's/^L1_PACKAGE_VERSION:STRING=//p' "$build/CMakeCache.txt")
deb="$build/package/l1-node_${version}_amd64.deb"
[ -f "$deb" ] || { echo "package.sh: $deb was not made" >&2; exit 1; }
echo "$deb"
