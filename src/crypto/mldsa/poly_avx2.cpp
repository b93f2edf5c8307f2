// AVX2 versions of the coefficient-wise polynomial operations, lane for lane
// the portable arithmetic of poly.cpp and reduce.h.
#if defined(__x86_64__)

#include <immintrin.h>

#include "crypto/mldsa/poly_avx2.h"

#define L1_AVX2 __attribute__((target("avx2")))

namespace l1::crypto::mldsa {
namespace {

// The index i counts whole eight-lane vectors, so the loops below run kN / 8 = 32 times. The
// aligned load and store need 32-byte addresses.
L1_AVX2 inline __m256i load(const std::int32_t* p, int i) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(p) + i);
}

L1_AVX2 inline void store(std::int32_t* p, int i, __m256i v) {
  _mm256_store_si256(reinterpret_cast<__m256i*>(p) + i, v);
}

// This is an eight-lane reduce32. An arithmetic shift gives t = round(a / 2^23), and the result is
// a - t q. For example a = q + 5 gives t = 1 and a result of 5.
L1_AVX2 inline __m256i reduce32(__m256i a) {
  const __m256i t = _mm256_srai_epi32(_mm256_add_epi32(a, _mm256_set1_epi32(1 << 22)), 23);
  return _mm256_sub_epi32(a, _mm256_mullo_epi32(t, _mm256_set1_epi32(kQ)));
}

L1_AVX2 inline __m256i caddq(__m256i a) {
  // srai by 31 spreads each lane's sign into an all-ones mask, so q is added only to negative
  // lanes.
  return _mm256_add_epi32(a, _mm256_and_si256(_mm256_srai_epi32(a, 31), _mm256_set1_epi32(kQ)));
}

}  // namespace

L1_AVX2 void add_avx2(std::int32_t a[kN], const std::int32_t b[kN]) {
  for (int i = 0; i < kN / 8; ++i) store(a, i, _mm256_add_epi32(load(a, i), load(b, i)));
}

L1_AVX2 void sub_avx2(std::int32_t a[kN], const std::int32_t b[kN]) {
  for (int i = 0; i < kN / 8; ++i) store(a, i, _mm256_sub_epi32(load(a, i), load(b, i)));
}

L1_AVX2 void reduce_avx2(std::int32_t a[kN]) {
  for (int i = 0; i < kN / 8; ++i) store(a, i, reduce32(load(a, i)));
}

L1_AVX2 void caddq_avx2(std::int32_t a[kN]) {
  for (int i = 0; i < kN / 8; ++i) store(a, i, caddq(load(a, i)));
}

L1_AVX2 void freeze_avx2(std::int32_t a[kN]) {
  for (int i = 0; i < kN / 8; ++i) store(a, i, caddq(reduce32(load(a, i))));
}

// abs > bound - 1 is the signed-compare form of abs >= bound. All 32 compares are ORed before the
// one test, so the work does not depend on where an oversize lane sits.
L1_AVX2 bool exceeds_norm_avx2(const std::int32_t a[kN], std::int32_t bound) {
  const __m256i limit = _mm256_set1_epi32(bound - 1);
  __m256i over = _mm256_setzero_si256();
  for (int i = 0; i < kN / 8; ++i) {
    over = _mm256_or_si256(over, _mm256_cmpgt_epi32(_mm256_abs_epi32(load(a, i)), limit));
  }
  // testz returns 1 only when over is all zero, so its negation reports that some lane was set.
  return !_mm256_testz_si256(over, over);
}

}  // namespace l1::crypto::mldsa

#endif  // __x86_64__
