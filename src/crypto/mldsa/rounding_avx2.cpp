// AVX2 versions of the polynomial rounding functions, lane for lane the
// branch-free arithmetic of rounding.h.
#if defined(__x86_64__)

#include <immintrin.h>

#include "crypto/mldsa/rounding_avx2.h"

#define L1_AVX2 __attribute__((target("avx2")))

namespace l1::crypto::mldsa {
namespace {

// load and store index whole eight-lane vectors and need 32-byte aligned arrays.
L1_AVX2 inline __m256i load(const std::int32_t* p, int i) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(p) + i);
}

L1_AVX2 inline void store(std::int32_t* p, int i, __m256i v) {
  _mm256_store_si256(reinterpret_cast<__m256i*>(p) + i, v);
}

// decompose() of rounding.h on eight lanes: returns r1 (still 0..16, not
// folded) and sets r0.
L1_AVX2 inline __m256i decompose16(__m256i r, __m256i& r0) {
  // As in rounding.h, u divides r + γ2 - 1 by 512 exactly, and the multiply by 65601 with a shift
  // by 26 divides by 1023. u is at most 16879, so u * 65601 stays below 2^31, and r >= 0 lets
  // logical shifts stand in for arithmetic ones.
  const __m256i u = _mm256_srli_epi32(_mm256_add_epi32(r, _mm256_set1_epi32(kGamma2 - 1)), 9);
  const __m256i r1 = _mm256_srli_epi32(_mm256_mullo_epi32(u, _mm256_set1_epi32(65601)), 26);
  // r1 >> 4 takes one more off r0 only when r1 = 16, the q - 1 corner. fold then turns that r1
  // into 0.
  r0 = _mm256_sub_epi32(_mm256_sub_epi32(r, _mm256_mullo_epi32(r1, _mm256_set1_epi32(2 * kGamma2))),
                        _mm256_srli_epi32(r1, 4));
  return r1;
}

L1_AVX2 inline __m256i fold(__m256i r1) { return _mm256_and_si256(r1, _mm256_set1_epi32(15)); }

}  // namespace

L1_AVX2 void high_bits_avx2(std::int32_t w1[kN], const std::int32_t w[kN]) {
  for (int i = 0; i < kN / 8; ++i) {
    __m256i r0;
    store(w1, i, fold(decompose16(load(w, i), r0)));
  }
}

L1_AVX2 bool low_bits_exceed_avx2(const std::int32_t w[kN], std::int32_t bound) {
  const __m256i limit = _mm256_set1_epi32(bound - 1);
  __m256i over = _mm256_setzero_si256();
  for (int i = 0; i < kN / 8; ++i) {
    __m256i r0;
    decompose16(load(w, i), r0);
    over = _mm256_or_si256(over, _mm256_cmpgt_epi32(_mm256_abs_epi32(r0), limit));
  }
  return !_mm256_testz_si256(over, over);
}

L1_AVX2 int make_hint_avx2(std::int32_t h[kN], const std::int32_t r[kN],
                           const std::int32_t r_plus_z[kN]) {
  // Each lane of ones gains at most one per step over 32 steps, so no lane can overflow. The eight
  // partial sums are added after the loop.
  __m256i ones = _mm256_setzero_si256();
  for (int i = 0; i < kN / 8; ++i) {
    __m256i lo;
    const __m256i a = fold(decompose16(load(r, i), lo));
    const __m256i b = fold(decompose16(load(r_plus_z, i), lo));
    // cmpeq gives all ones where the high parts match. andnot with 1 therefore leaves 1 exactly
    // where they differ, as the scalar make_hint does.
    const __m256i hint = _mm256_andnot_si256(_mm256_cmpeq_epi32(a, b), _mm256_set1_epi32(1));
    store(h, i, hint);
    ones = _mm256_add_epi32(ones, hint);
  }
  // The eight lane totals are spilled to an aligned stack array and summed as scalars.
  alignas(32) std::int32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), ones);
  int total = 0;
  for (std::int32_t x : lanes) total += x;
  return total;
}

L1_AVX2 void use_hint_avx2(std::int32_t w1[kN], const std::int32_t h[kN], const std::int32_t w[kN]) {
  for (int i = 0; i < kN / 8; ++i) {
    __m256i r0;
    // Here the fold comes before the step. Adding ±1 and folding again still wraps mod 16, so r1 =
    // 0 with step -1 gives 15.
    const __m256i r1 = fold(decompose16(load(w, i), r0));
    // +1 where r0 > 0, else -1; kept only where h = 1.
    const __m256i positive = _mm256_cmpgt_epi32(r0, _mm256_setzero_si256());
    // positive is -1 or 0, so 2 positive + 1 is -1 or 1. Its negation is therefore +1 where r0 > 0
    // and -1 elsewhere, matching the scalar step.
    const __m256i step = _mm256_sub_epi32(_mm256_setzero_si256(),
                                          _mm256_add_epi32(_mm256_add_epi32(positive, positive),
                                                           _mm256_set1_epi32(1)));
    // 0 - h is all ones when h = 1 and zero when h = 0, so the AND keeps the step only on hinted
    // lanes. h must be exactly 0 or 1.
    const __m256i moved = _mm256_and_si256(step, _mm256_sub_epi32(_mm256_setzero_si256(), load(h, i)));
    store(w1, i, fold(_mm256_add_epi32(r1, moved)));
  }
}

}  // namespace l1::crypto::mldsa

#endif  // __x86_64__
