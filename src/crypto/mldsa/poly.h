// Polynomials of R_q = Z_q[X]/(X^256 + 1) and their coefficient-wise
// operations. Coefficients are signed 32-bit representatives; each function
// states the range it needs and the range it leaves.
#pragma once

#include <cstdint>

#include "crypto/mldsa/params.h"

namespace l1::crypto::mldsa {

struct Poly {
  // Not zeroed on construction: every producer writes all 256 coefficients,
  // and the hot loops build dozens of these per signature.
  alignas(64) std::int32_t coeffs[kN];
};

// a += b, no reduction.
void add(Poly& a, const Poly& b);
// a -= b, no reduction.
void sub(Poly& a, const Poly& b);
// a mod q in [0, q). In: a_i <= 2^31 - 2^22 - 1.
void freeze(Poly& a);
// a *= 2^d. In: 0 <= a_i < 2^10.
void shift_left_d(Poly& a);
// In: a_i <= 2^31 - 2^22 - 1. Out: |a_i| <= 6283008, same residue.
void reduce(Poly& a);
// In: |a_i| < q. Out: [0, q), same residue.
void caddq(Poly& a);

// NTT (Algorithm 41). In: |a_i| < q. Out: |a_i| < 9q.
void ntt(Poly& a);
// NTT^-1 (Algorithm 42) times the Montgomery factor 2^32. In: |a_i| < q.
// Out: |a_i| < q.
void invntt_tomont(Poly& a);
// c = a ∘ b 2^-32 in the NTT domain. In: |a_i b_i| < 2^31 q. Out: |c_i| < q.
void pointwise_montgomery(Poly& c, const Poly& a, const Poly& b);

// Whether some |a_i| >= bound, looking at every coefficient whatever it
// finds (the result is public, the coefficients are not).
// In: |a_i| < 2^31, bound > 0.
bool exceeds_norm(const Poly& a, std::int32_t bound);

}  // namespace l1::crypto::mldsa
