// AVX2 BitUnpack for the coefficient widths of ML-DSA-65, behind packing.cpp.
// Each unpacks from the start of a packed polynomial as many coefficients as
// it can without reading past the polynomial's bytes and returns that count
// (a multiple of 8); the portable code does the rest. Outputs are aligned.
#pragma once

#if defined(__x86_64__)

#include <cstdint>

#include "crypto/mldsa/params.h"

namespace l1::crypto::mldsa {

int unpack_t1_avx2(std::int32_t t1[kN], const std::uint8_t* in);   // 10 bits
int unpack_eta_avx2(std::int32_t s[kN], const std::uint8_t* in);   // η - 4 bits
int unpack_t0_avx2(std::int32_t t0[kN], const std::uint8_t* in);   // 2^12 - 13 bits
int unpack_z_avx2(std::int32_t z[kN], const std::uint8_t* in);     // γ1 - 20 bits

}  // namespace l1::crypto::mldsa

#endif
