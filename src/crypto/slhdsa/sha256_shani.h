// SHA-256 compression with the x86 SHA extensions. Callers check that the CPU
// has them (sha256.cpp does the dispatch).
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/slhdsa/sha256.h"

namespace l1::crypto::slhdsa {

#if defined(__x86_64__)
bool cpu_has_sha_ni();
void sha256_compress_shani(Sha256State& state, const std::uint8_t* blocks, std::size_t nblocks);
void sha256_compress_many_shani(std::size_t count, Sha256State* states,
                                const std::uint8_t* const* blocks, std::size_t nblocks);
void sha256_last_block_trunc16_shani(const Sha256State& state, std::size_t count,
                                     const std::uint8_t* const* blocks, std::uint8_t* const* out);
#endif

}  // namespace l1::crypto::slhdsa
