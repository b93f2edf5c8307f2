// AVX-512 coefficient-wise operations and rounding behind poly.h and
// rounding.h; any alignment.
#pragma once

#if defined(__x86_64__)

#include <cstdint>

#include "crypto/mldsa/params.h"

namespace l1::crypto::mldsa {

void add_avx512(std::int32_t a[kN], const std::int32_t b[kN]);
void sub_avx512(std::int32_t a[kN], const std::int32_t b[kN]);
void reduce_avx512(std::int32_t a[kN]);
void caddq_avx512(std::int32_t a[kN]);
void freeze_avx512(std::int32_t a[kN]);
bool exceeds_norm_avx512(const std::int32_t a[kN], std::int32_t bound);

void power2round_avx512(std::int32_t t1[kN], std::int32_t t0[kN], const std::int32_t t[kN]);
void high_bits_avx512(std::int32_t w1[kN], const std::int32_t w[kN]);
bool low_bits_exceed_avx512(const std::int32_t w[kN], std::int32_t bound);
int make_hint_avx512(std::int32_t h[kN], const std::int32_t r[kN], const std::int32_t r_plus_z[kN]);
void use_hint_avx512(std::int32_t w1[kN], const std::int32_t h[kN], const std::int32_t w[kN]);
// HighBits, or UseHint, and the 4-bit packing of w1 in one pass.
void high_bits_pack_avx512(std::uint8_t out[kN / 2], const std::int32_t w[kN]);
void use_hint_pack_avx512(std::uint8_t out[kN / 2], const std::int32_t h[kN], const std::int32_t w[kN]);

}  // namespace l1::crypto::mldsa

#endif
