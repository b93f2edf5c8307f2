#!/usr/bin/env bash
# Builds the code the browser wallet shares (encoding, hashing, keys and
# signatures, transactions, state proofs) for wasm32-wasi with clang 14 and
# libc++, links a smoke program and runs it under Node's WASI.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/wasm
mkdir -p "$out"
flags=(--target=wasm32-wasi --sysroot=/usr -std=c++20 -fno-exceptions -O2 -Isrc -Wall -Wextra -Werror
       -Wno-unused-parameter)
sources=(src/util/*.cpp src/codec/*.cpp src/crypto/*.cpp src/crypto/*/*.cpp src/state/*.cpp
         src/ledger/records/transaction.cpp src/ledger/records/action.cpp src/ledger/records/tx_signing.cpp
         src/ledger/records/amount.cpp
         tests/wasm/smoke.cpp)
objects=()
for src in "${sources[@]}"; do
  # Files and folders are the node's, not the page's.
  [ "$src" = src/util/file_io.cpp ] && continue
  obj="$out/$(echo "$src" | tr / _).o"
  clang++-14 "${flags[@]}" -c "$src" -o "$obj"
  objects+=("$obj")
done
clang++-14 --target=wasm32-wasi --sysroot=/usr -fno-exceptions -Wl,-z,stack-size=1048576 "${objects[@]}" -o "$out/smoke.wasm"
node --no-warnings tests/wasm/run.mjs "$out/smoke.wasm"
