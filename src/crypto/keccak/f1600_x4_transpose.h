// Internal to keccak: moving four separate states into and out of the
// lane-interleaved register form of the four-way permutations.
#pragma once

#if defined(__x86_64__)
#include <immintrin.h>

#include "crypto/keccak/keccak.h"

namespace l1::crypto::keccak {

#define KECCAK_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// Transposes four rows of four 64-bit elements; its own inverse.
KECCAK_AVX2_INLINE void transpose4x4(__m256i& r0, __m256i& r1, __m256i& r2, __m256i& r3) {
  const __m256i t0 = _mm256_unpacklo_epi64(r0, r1);
  const __m256i t1 = _mm256_unpackhi_epi64(r0, r1);
  const __m256i t2 = _mm256_unpacklo_epi64(r2, r3);
  const __m256i t3 = _mm256_unpackhi_epi64(r2, r3);
  r0 = _mm256_permute2x128_si256(t0, t2, 0x20);
  r1 = _mm256_permute2x128_si256(t1, t3, 0x20);
  r2 = _mm256_permute2x128_si256(t0, t2, 0x31);
  r3 = _mm256_permute2x128_si256(t1, t3, 0x31);
}

// a[i] receives lane i of the four states, element k from state k.
KECCAK_AVX2_INLINE void load_interleaved(const State (&s)[4], __m256i* a) {
  for (int i = 0; i < 24; i += 4) {
    a[i + 0] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s[0] + i));
    a[i + 1] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s[1] + i));
    a[i + 2] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s[2] + i));
    a[i + 3] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s[3] + i));
    transpose4x4(a[i + 0], a[i + 1], a[i + 2], a[i + 3]);
  }
  a[24] = _mm256_setr_epi64x(static_cast<long long>(s[0][24]), static_cast<long long>(s[1][24]),
                             static_cast<long long>(s[2][24]), static_cast<long long>(s[3][24]));
}

KECCAK_AVX2_INLINE void store_interleaved(__m256i* a, State (&s)[4]) {
  for (int i = 0; i < 24; i += 4) {
    transpose4x4(a[i + 0], a[i + 1], a[i + 2], a[i + 3]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s[0] + i), a[i + 0]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s[1] + i), a[i + 1]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s[2] + i), a[i + 2]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s[3] + i), a[i + 3]);
  }
  alignas(32) std::uint64_t last[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(last), a[24]);
  for (int k = 0; k < 4; ++k) s[k][24] = last[k];
}

#undef KECCAK_AVX2_INLINE

}  // namespace l1::crypto::keccak

#endif
