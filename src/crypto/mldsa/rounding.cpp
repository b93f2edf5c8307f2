// Rounding of whole polynomials (FIPS 204 section 7.4).
#include "crypto/mldsa/rounding.h"

#include "crypto/mldsa/packing.h"
#include "crypto/mldsa/poly_avx512.h"
#include "crypto/mldsa/rounding_avx2.h"
#include "crypto/mldsa/simd.h"

namespace l1::crypto::mldsa {

// Only AVX-512 has a vector Power2Round; every other machine runs the scalar loop. low passes
// through a local, and t0 is written after t is read, so t0 may be t.
void power2round(Poly& t1, Poly& t0, const Poly& t) {
#if defined(__x86_64__)
  if (use_avx512()) return power2round_avx512(t1.coeffs, t0.coeffs, t.coeffs);
#endif
  for (int i = 0; i < kN; ++i) {
    std::int32_t low = 0;
    t1.coeffs[i] = power2round(t.coeffs[i], low);
    t0.coeffs[i] = low;
  }
}

void high_bits(Poly& w1, const Poly& w) {
#if defined(__x86_64__)
  if (use_avx512()) return high_bits_avx512(w1.coeffs, w.coeffs);
  if (use_avx2()) return high_bits_avx2(w1.coeffs, w.coeffs);
#endif
  for (int i = 0; i < kN; ++i) {
    std::int32_t r0 = 0;
    // decompose must be given r0, but only the folded high part is stored.
    w1.coeffs[i] = decompose(w.coeffs[i], r0);
  }
}

bool low_bits_exceed(const Poly& w, std::int32_t bound) {
#if defined(__x86_64__)
  if (use_avx512()) return low_bits_exceed_avx512(w.coeffs, bound);
  if (use_avx2()) return low_bits_exceed_avx2(w.coeffs, bound);
#endif
  std::uint32_t over = 0;
  for (int i = 0; i < kN; ++i) {
    std::int32_t r0 = 0;
    decompose(w.coeffs[i], r0);
    // This is the same branch-free test as exceeds_norm: the sign mask gives |r0|, and bit 31 of
    // bound - 1 - |r0| is set once |r0| >= bound.
    const std::int32_t sign = r0 >> 31;
    over |= static_cast<std::uint32_t>(bound - 1 - ((r0 ^ sign) - sign));
  }
  return (over >> 31) != 0;
}

int make_hint(Poly& h, const Poly& r, const Poly& r_plus_z) {
#if defined(__x86_64__)
  if (use_avx512()) return make_hint_avx512(h.coeffs, r.coeffs, r_plus_z.coeffs);
  if (use_avx2()) return make_hint_avx2(h.coeffs, r.coeffs, r_plus_z.coeffs);
#endif
  int ones = 0;
  for (int i = 0; i < kN; ++i) {
    // Each hint is 0 or 1, so adding it counts the ones. h.coeffs[i] is written only after both
    // inputs at i were read, which lets h alias r or r_plus_z.
    h.coeffs[i] = make_hint(r.coeffs[i], r_plus_z.coeffs[i]);
    ones += h.coeffs[i];
  }
  return ones;
}

void use_hint(Poly& w1, const Poly& h, const Poly& w) {
#if defined(__x86_64__)
  if (use_avx512()) return use_hint_avx512(w1.coeffs, h.coeffs, w.coeffs);
  if (use_avx2()) return use_hint_avx2(w1.coeffs, h.coeffs, w.coeffs);
#endif
  for (int i = 0; i < kN; ++i) w1.coeffs[i] = use_hint(h.coeffs[i], w.coeffs[i]);
}

// With AVX-512, one pass both rounds and packs. Otherwise high_bits fills a stack Poly, itself via
// AVX2 where available, and w1_pack encodes it.
void high_bits_packed(std::uint8_t out[kW1PolyBytes], const Poly& w) {
#if defined(__x86_64__)
  if (use_avx512()) return high_bits_pack_avx512(out, w.coeffs);
#endif
  Poly w1;
  high_bits(w1, w);
  w1_pack(out, w1);
}

// This mirrors high_bits_packed, with use_hint supplying the high parts.
void use_hint_packed(std::uint8_t out[kW1PolyBytes], const Poly& h, const Poly& w) {
#if defined(__x86_64__)
  if (use_avx512()) return use_hint_pack_avx512(out, h.coeffs, w.coeffs);
#endif
  Poly w1;
  use_hint(w1, h, w);
  w1_pack(out, w1);
}

}  // namespace l1::crypto::mldsa
