// SHA-256 of sixteen streams at once with AVX-512. Callers check that the CPU
// has it (sha256.cpp does the dispatch).
#pragma once

#include <cstdint>

#include "crypto/slhdsa/sha256.h"

namespace l1::crypto::slhdsa {

#if defined(__x86_64__)
bool cpu_has_sha256_x16();
// sha256_last_block_trunc16() for exactly sixteen blocks.
void sha256_last_block_trunc16_x16(const Sha256State& state, const std::uint8_t* const* blocks,
                                   std::uint8_t* const* out);
#endif

}  // namespace l1::crypto::slhdsa
