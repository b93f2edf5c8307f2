#!/usr/bin/env bash
# Installs everything the build and the tests need. Idempotent: does nothing
# when all is present. Works as root on a fresh Debian 12 machine (or with sudo).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake g++ make pkg-config python3 curl ccache dpkg-dev
  clang lld libclang-rt-14-dev llvm
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev nlohmann-json3-dev libtbb-dev libcpp-httplib-dev libcurl4-openssl-dev libboost-dev
  wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32 libclang-rt-14-dev-wasm32
  chromium
)
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q </dev/null
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
fi

# Pinned by lock files: independent implementations for the interoperability tests, and
# the driver of the wallet's browser test.
# A copy of the lock beside what it installed tells whether the lock changed since.
for dir in tests/interop tests/browser; do
  if [ -f "$dir/package-lock.json" ] && ! cmp -s "$dir/package-lock.json" "$dir/node_modules/.installed-lock.json"; then
    echo "setup: npm ci in $dir"
    (cd "$dir" && npm ci --no-audit --no-fund </dev/null && cp package-lock.json node_modules/.installed-lock.json)
  fi
done
