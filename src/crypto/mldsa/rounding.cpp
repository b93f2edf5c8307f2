// Rounding of whole vectors of polynomials (FIPS 204 section 7.4).
#include "crypto/mldsa/rounding.h"

namespace l1::crypto::mldsa {

void power2round(PolyVecK& t1, PolyVecK& t0, const PolyVecK& t) {
  for (int r = 0; r < kK; ++r) {
    for (int i = 0; i < kN; ++i) {
      t1[r].coeffs[i] = power2round(t[r].coeffs[i], t0[r].coeffs[i]);
    }
  }
}

void high_bits(PolyVecK& w1, const PolyVecK& w) {
  for (int r = 0; r < kK; ++r) {
    for (int i = 0; i < kN; ++i) {
      std::int32_t r0 = 0;
      w1[r].coeffs[i] = decompose(w[r].coeffs[i], r0);
    }
  }
}

void low_bits(PolyVecK& w0, const PolyVecK& w) {
  for (int r = 0; r < kK; ++r) {
    for (int i = 0; i < kN; ++i) decompose(w[r].coeffs[i], w0[r].coeffs[i]);
  }
}

int make_hint(PolyVecK& h, const PolyVecK& r, const PolyVecK& r_plus_z) {
  int ones = 0;
  for (int k = 0; k < kK; ++k) {
    for (int i = 0; i < kN; ++i) {
      h[k].coeffs[i] = make_hint(r[k].coeffs[i], r_plus_z[k].coeffs[i]);
      ones += h[k].coeffs[i];
    }
  }
  return ones;
}

void use_hint(PolyVecK& w1, const PolyVecK& h, const PolyVecK& w) {
  for (int k = 0; k < kK; ++k) {
    for (int i = 0; i < kN; ++i) w1[k].coeffs[i] = use_hint(h[k].coeffs[i], w[k].coeffs[i]);
  }
}

}  // namespace l1::crypto::mldsa
