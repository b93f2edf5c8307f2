// Coefficient-wise operations on polynomials, dispatched to the vector code
// where it runs.
#include "crypto/mldsa/poly.h"

#include "crypto/mldsa/ntt.h"
#include "crypto/mldsa/poly_avx2.h"
#include "crypto/mldsa/poly_avx512.h"
#include "crypto/mldsa/reduce.h"
#include "crypto/mldsa/simd.h"

namespace l1::crypto::mldsa {

// Each dispatcher in this file tries AVX-512 first, then AVX2, then the scalar loop. The vector
// routines receive the bare coefficient arrays, and Poly's alignas(64) satisfies the 32-byte
// aligned loads of the AVX2 code. add and sub wrap with no reduction, so callers must keep every
// sum inside int32.
void add(Poly& a, const Poly& b) {
#if defined(__x86_64__)
  if (use_avx512()) return add_avx512(a.coeffs, b.coeffs);
  if (use_avx2()) return add_avx2(a.coeffs, b.coeffs);
#endif
  for (int i = 0; i < kN; ++i) a.coeffs[i] += b.coeffs[i];
}

void sub(Poly& a, const Poly& b) {
#if defined(__x86_64__)
  if (use_avx512()) return sub_avx512(a.coeffs, b.coeffs);
  if (use_avx2()) return sub_avx2(a.coeffs, b.coeffs);
#endif
  for (int i = 0; i < kN; ++i) a.coeffs[i] -= b.coeffs[i];
}

void freeze(Poly& a) {
#if defined(__x86_64__)
  if (use_avx512()) return freeze_avx512(a.coeffs);
  if (use_avx2()) return freeze_avx2(a.coeffs);
#endif
  for (int i = 0; i < kN; ++i) a.coeffs[i] = mldsa::freeze(a.coeffs[i]);
}

// There is no vector path here. Inputs below 2^10 times 8192 stay below 2^23, well inside int32:
// for example 1023 becomes 8380416, which is q - 1.
void shift_left_d(Poly& a) {
  for (int i = 0; i < kN; ++i) a.coeffs[i] *= 1 << kD;
}

void reduce(Poly& a) {
#if defined(__x86_64__)
  if (use_avx512()) return reduce_avx512(a.coeffs);
  if (use_avx2()) return reduce_avx2(a.coeffs);
#endif
  for (int i = 0; i < kN; ++i) a.coeffs[i] = reduce32(a.coeffs[i]);
}

void caddq(Poly& a) {
#if defined(__x86_64__)
  if (use_avx512()) return caddq_avx512(a.coeffs);
  if (use_avx2()) return caddq_avx2(a.coeffs);
#endif
  for (int i = 0; i < kN; ++i) a.coeffs[i] = mldsa::caddq(a.coeffs[i]);
}

void ntt(Poly& a) {
#if defined(__x86_64__)
  if (use_avx512()) return ntt_avx512(a.coeffs);
  if (use_avx2()) return ntt_avx2(a.coeffs);
#endif
  ntt_portable(a.coeffs);
}

void invntt_tomont(Poly& a) {
#if defined(__x86_64__)
  if (use_avx512()) return invntt_tomont_avx512(a.coeffs);
  if (use_avx2()) return invntt_tomont_avx2(a.coeffs);
#endif
  invntt_tomont_portable(a.coeffs);
}

void pointwise_montgomery(Poly& c, const Poly& a, const Poly& b) {
#if defined(__x86_64__)
  if (use_avx512()) return pointwise_montgomery_avx512(c.coeffs, a.coeffs, b.coeffs);
  if (use_avx2()) return pointwise_montgomery_avx2(c.coeffs, a.coeffs, b.coeffs);
#endif
  pointwise_montgomery_portable(c.coeffs, a.coeffs, b.coeffs);
}

bool exceeds_norm(const Poly& a, std::int32_t bound) {
#if defined(__x86_64__)
  if (use_avx512()) return exceeds_norm_avx512(a.coeffs, bound);
  if (use_avx2()) return exceeds_norm_avx2(a.coeffs, bound);
#endif
  std::uint32_t over = 0;
  for (int i = 0; i < kN; ++i) {
    const std::int32_t x = a.coeffs[i];
    // sign is 0 or -1, and (x ^ sign) - sign gives |x| without a branch. For example x = -5 gives
    // sign -1, x ^ -1 = 4, and 4 + 1 = 5.
    const std::int32_t sign = x >> 31;
    const std::int32_t abs = (x ^ sign) - sign;
    // Negative exactly when abs >= bound.
    over |= static_cast<std::uint32_t>(bound - 1 - abs);
  }
  // Only bit 31 of the OR matters. It is set once any bound - 1 - abs went negative: with bound 10
  // and abs 10 the term is -1. Every coefficient is folded in before this single test.
  return (over >> 31) != 0;
}

}  // namespace l1::crypto::mldsa
