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
void sha256_compress_shani_x2(Sha256State& state0, const std::uint8_t* blocks0,
                              Sha256State& state1, const std::uint8_t* blocks1,
                              std::size_t nblocks);
#endif

}  // namespace l1::crypto::slhdsa
