// Rounding of FIPS 204 section 7.4: Power2Round, Decompose, HighBits,
// LowBits, MakeHint and UseHint (Algorithms 35-40). Branch-free arithmetic:
// no division instruction, no comparison turned into a jump.
#pragma once

#include <cstdint>

#include "crypto/mldsa/params.h"
#include "crypto/mldsa/poly.h"

namespace l1::crypto::mldsa {

// Power2Round: r = r1 2^d + r0 with r0 in (-2^(d-1), 2^(d-1)].
// In: 0 <= r < q. Returns r1 in [0, 2^10).
constexpr std::int32_t power2round(std::int32_t r, std::int32_t& r0) {
  const std::int32_t r1 = (r + (1 << (kD - 1)) - 1) >> kD;
  r0 = r - (r1 << kD);
  return r1;
}

// Decompose: r = r1 2γ2 + r0 with r0 in (-γ2, γ2], except that r1 = 16 is
// folded to 0 with r0 one less (the q - 1 corner of Algorithm 36).
// In: 0 <= r < q. Returns r1 in [0, 16).
constexpr std::int32_t decompose(std::int32_t r, std::int32_t& r0) {
  // ⌊(r + γ2 - 1) / 2γ2⌋ with 2γ2 = 512 * 1023: first the exact shift, then
  // ⌊u / 1023⌋ = ⌊u 65601 / 2^26⌋, which holds for every u < 69977.
  const std::int32_t u = (r + kGamma2 - 1) >> 9;
  const std::int32_t r1 = (u * 65601) >> 26;  // 0..16
  r0 = r - r1 * 2 * kGamma2 - (r1 >> 4);
  return r1 & 15;
}

// MakeHint(z, r): whether adding z changes the high bits of r.
// In: 0 <= r < q and 0 <= r + z < q (residues already frozen).
constexpr std::int32_t make_hint(std::int32_t r, std::int32_t r_plus_z) {
  std::int32_t lo = 0;
  const std::int32_t diff = decompose(r, lo) ^ decompose(r_plus_z, lo);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(-diff) >> 31);  // diff != 0
}

// UseHint(h, r): the high bits of r, moved one step towards r0's side when
// h = 1. In: h in {0, 1}, 0 <= r < q. Out: [0, 16).
constexpr std::int32_t use_hint(std::int32_t h, std::int32_t r) {
  std::int32_t r0 = 0;
  const std::int32_t r1 = decompose(r, r0);
  const std::int32_t step = ((-r0) >> 31) * -2 - 1;  // +1 if r0 > 0 else -1
  return (r1 + h * step) & 15;
}

// Power2Round of every coefficient; t0 may be t itself. In: t in [0, q).
// Out: t1 in [0, 2^10), t0 in (-2^12, 2^12].
void power2round(Poly& t1, Poly& t0, const Poly& t);

// HighBits of every coefficient. In: w in [0, q). Out: [0, 16).
void high_bits(Poly& w1, const Poly& w);

// Whether some |LowBits(w_i)| >= bound, looking at every coefficient.
// In: w in [0, q).
bool low_bits_exceed(const Poly& w, std::int32_t bound);

// Hints h = MakeHint(z, r) per coefficient, given r and r + z frozen into
// [0, q); h may be either input. Returns the number of ones.
int make_hint(Poly& h, const Poly& r, const Poly& r_plus_z);

// w1 = UseHint(h, w) per coefficient; w1 may be h. In: h in {0, 1}, w in [0, q).
void use_hint(Poly& w1, const Poly& h, const Poly& w);

// HighBits(w), or UseHint(h, w), packed as one polynomial's share of
// w1Encode. In as above.
void high_bits_packed(std::uint8_t out[kW1PolyBytes], const Poly& w);
void use_hint_packed(std::uint8_t out[kW1PolyBytes], const Poly& h, const Poly& w);

}  // namespace l1::crypto::mldsa
