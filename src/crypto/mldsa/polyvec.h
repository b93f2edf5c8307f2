// Vectors of polynomials (length ℓ or k) and the k x ℓ matrix A, with the
// element-wise lifts of the polynomial operations.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "crypto/mldsa/params.h"
#include "crypto/mldsa/poly.h"

namespace l1::crypto::mldsa {

template <std::size_t kSize>
using PolyVec = std::array<Poly, kSize>;
using PolyVecL = PolyVec<kL>;
using PolyVecK = PolyVec<kK>;
using Matrix = std::array<PolyVecL, kK>;  // Â[r][s], kept in the NTT domain

template <std::size_t kSize>
void ntt(PolyVec<kSize>& v) {
  for (Poly& p : v) ntt(p);
}

template <std::size_t kSize>
void invntt_tomont(PolyVec<kSize>& v) {
  for (Poly& p : v) invntt_tomont(p);
}

template <std::size_t kSize>
void reduce(PolyVec<kSize>& v) {
  for (Poly& p : v) reduce(p);
}

template <std::size_t kSize>
void caddq(PolyVec<kSize>& v) {
  for (Poly& p : v) caddq(p);
}

template <std::size_t kSize>
void freeze(PolyVec<kSize>& v) {
  for (Poly& p : v) freeze(p);
}

template <std::size_t kSize>
void add(PolyVec<kSize>& a, const PolyVec<kSize>& b) {
  for (std::size_t i = 0; i < kSize; ++i) add(a[i], b[i]);
}

// r_i = ĉ ∘ v_i 2^-32. In: |ĉ_j v_ij| < 2^31 q. Out: |r_ij| < q.
template <std::size_t kSize>
void pointwise_poly_montgomery(PolyVec<kSize>& r, const Poly& c_hat, const PolyVec<kSize>& v) {
  for (std::size_t i = 0; i < kSize; ++i) pointwise_montgomery(r[i], c_hat, v[i]);
}

// Any coefficient with |.| >= bound; looks at all of them.
template <std::size_t kSize>
bool exceeds_norm(const PolyVec<kSize>& v, std::int32_t bound) {
  bool over = false;
  for (const Poly& p : v) over |= exceeds_norm(p, bound);
  return over;
}

// t_r = Σ_s Â[r][s] ∘ v_s 2^-32 (the matrix-vector product in the NTT domain),
// each row summed exactly and reduced once. In: Â in [0, q), |v| < 9q.
// Out: |t_r| < q.
void matrix_pointwise_montgomery(PolyVecK& t, const Matrix& a_hat, const PolyVecL& v);

// The same minus ĉ ∘ u_r 2^-32 in each row, within the one reduction.
// In: |ĉ|, |u| < 9q. Out: |t_r| < q.
void matrix_pointwise_montgomery_minus(PolyVecK& t, const Matrix& a_hat, const PolyVecL& v,
                                       const Poly& c_hat, const PolyVecK& u);

}  // namespace l1::crypto::mldsa
