// The matrix-vector product Â ∘ v of ML-DSA in the NTT domain.
#include "crypto/mldsa/polyvec.h"

#include "crypto/mldsa/ntt.h"
#include "crypto/mldsa/simd.h"

namespace l1::crypto::mldsa {

// The kernels get a pointer to the first polynomial of row r plus the count kL. They walk the
// row's polynomials as one contiguous array, so Poly must carry no padding.
static_assert(sizeof(Poly) == kN * sizeof(std::int32_t), "rows are read as one array");

namespace {

void matrix_rows(PolyVecK& t, const Matrix& a_hat, const PolyVecL& v, const Poly* c_hat,
                 const PolyVecK* u) {
  for (int r = 0; r < kK; ++r) {
    // m_a and m_b are both null for the plain product. Otherwise they carry ĉ and row r of u, so
    // the kernel subtracts ĉ ∘ u_r inside the row sum before its single reduction.
    const std::int32_t* m_a = c_hat != nullptr ? c_hat->coeffs : nullptr;
    const std::int32_t* m_b = u != nullptr ? (*u)[r].coeffs : nullptr;
#if defined(__x86_64__)
    // The SIMD choice is made per row. Each row goes whole to one kernel, which writes t[r].
    if (use_avx512()) {
      pointwise_acc_montgomery_avx512(t[r].coeffs, a_hat[r][0].coeffs, v[0].coeffs, kL, m_a, m_b);
      continue;
    }
    if (use_avx2()) {
      pointwise_acc_montgomery_avx2(t[r].coeffs, a_hat[r][0].coeffs, v[0].coeffs, kL, m_a, m_b);
      continue;
    }
#endif
    pointwise_acc_montgomery_portable(t[r].coeffs, a_hat[r][0].coeffs, v[0].coeffs, kL, m_a, m_b);
  }
}

}  // namespace

void matrix_pointwise_montgomery(PolyVecK& t, const Matrix& a_hat, const PolyVecL& v) {
  matrix_rows(t, a_hat, v, nullptr, nullptr);
}

void matrix_pointwise_montgomery_minus(PolyVecK& t, const Matrix& a_hat, const PolyVecL& v,
                                       const Poly& c_hat, const PolyVecK& u) {
  matrix_rows(t, a_hat, v, &c_hat, &u);
}

}  // namespace l1::crypto::mldsa
