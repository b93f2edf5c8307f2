// SHA-256 of four streams at once with WebAssembly SIMD128, for the browser
// wallet's build: one stream per 32-bit lane.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/slhdsa/sha256.h"

namespace l1::crypto::slhdsa {

#if defined(__wasm_simd128__)
// sha256_compress_many() for count (1..4) streams.
void sha256_compress_many_simd128(std::size_t count, Sha256State* states,
                                  const std::uint8_t* const* blocks, std::size_t nblocks);
// sha256_last_block_trunc16() for any count.
void sha256_last_block_trunc16_simd128(const Sha256State& state, std::size_t count,
                                       const std::uint8_t* const* blocks, std::uint8_t* const* out);
#endif

}  // namespace l1::crypto::slhdsa
