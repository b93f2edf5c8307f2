// AVX2 coefficient-wise operations behind poly.h; arrays aligned to 32 bytes.
#pragma once

#if defined(__x86_64__)

#include <cstdint>

#include "crypto/mldsa/params.h"

namespace l1::crypto::mldsa {

void add_avx2(std::int32_t a[kN], const std::int32_t b[kN]);
void sub_avx2(std::int32_t a[kN], const std::int32_t b[kN]);
void reduce_avx2(std::int32_t a[kN]);
void caddq_avx2(std::int32_t a[kN]);
void freeze_avx2(std::int32_t a[kN]);
bool exceeds_norm_avx2(const std::int32_t a[kN], std::int32_t bound);

}  // namespace l1::crypto::mldsa

#endif
