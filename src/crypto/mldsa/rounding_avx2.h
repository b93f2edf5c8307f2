// AVX2 rounding functions behind rounding.h; arrays aligned to 32 bytes.
#pragma once

#if defined(__x86_64__)

#include <cstdint>

#include "crypto/mldsa/params.h"

namespace l1::crypto::mldsa {

void high_bits_avx2(std::int32_t w1[kN], const std::int32_t w[kN]);
bool low_bits_exceed_avx2(const std::int32_t w[kN], std::int32_t bound);
int make_hint_avx2(std::int32_t h[kN], const std::int32_t r[kN], const std::int32_t r_plus_z[kN]);
void use_hint_avx2(std::int32_t w1[kN], const std::int32_t h[kN], const std::int32_t w[kN]);

}  // namespace l1::crypto::mldsa

#endif
