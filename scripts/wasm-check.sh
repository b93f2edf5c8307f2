#!/usr/bin/env bash
# The wallet's WebAssembly module without SIMD128: builds the shared C++ for wasm32-wasi with
# clang 14 and libc++ in its scalar form (the build proper, in CMake, turns SIMD128 on), runs
# the smoke program under Node's WASI and the module's tests against the scalar module.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/wasm
mkdir -p "$out"
flags=(--target=wasm32-wasi --sysroot=/usr -std=c++20 -fno-exceptions -O2 -Isrc -Wall -Wextra -Werror
       -Wno-unused-parameter)
link=(--target=wasm32-wasi --sysroot=/usr -fno-exceptions -Wl,-z,stack-size=1048576 -Wl,--strip-all)
shared=($(ls src/util/*.cpp | grep -v -e file_io.cpp -e shared_mutex.cpp) src/codec/*.cpp src/crypto/*.cpp src/crypto/*/*.cpp
        src/state/proof.cpp src/state/node_hash.cpp
        src/validators/commit.cpp src/validators/validator_set.cpp src/validators/vote.cpp src/validators/rotation.cpp
        src/ledger/records/transaction.cpp src/ledger/records/action.cpp src/ledger/records/tx_signing.cpp
        src/ledger/records/amount.cpp src/ledger/records/account.cpp src/ledger/records/block.cpp
        src/ledger/records/evidence.cpp src/ledger/state/state_keys.cpp src/ledger/staking/registry.cpp
        src/light/light_client.cpp wallet/wasm/serial_signature_batch.cpp)
smoke=(src/state/state_tree.cpp src/state/arena.cpp src/state/key_index.cpp tests/wasm/smoke.cpp)
object() { echo "$out/$(echo "$1" | tr / _).o"; }
printf '%s\n' "${shared[@]}" "${smoke[@]}" wallet/wasm/l1_wasm.cpp |
  xargs -P "$(nproc)" -I{} sh -c 'clang++-14 "$@" -c {} -o "$(echo {} | sed "s|/|_|g; s|^|'"$out"'/|; s|$|.o|")"' _ "${flags[@]}"
objects=()
for src in "${shared[@]}"; do objects+=("$(object "$src")"); done
smoke_objects=()
for src in "${smoke[@]}"; do smoke_objects+=("$(object "$src")"); done
clang++-14 "${link[@]}" -mexec-model=reactor "${objects[@]}" "$(object wallet/wasm/l1_wasm.cpp)" -o "$out/l1_wasm_bg.wasm"
clang++-14 "${link[@]}" "${objects[@]}" "${smoke_objects[@]}" -o "$out/smoke.wasm"
node --no-warnings tests/wasm/run.mjs "$out/smoke.wasm" >/dev/null
node --no-warnings tests/wasm/module_test.mjs "$out/l1_wasm_bg.wasm" "$out/smoke.wasm"
