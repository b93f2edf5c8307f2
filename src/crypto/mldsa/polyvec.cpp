// The matrix-vector product Â ∘ v of ML-DSA in the NTT domain.
#include "crypto/mldsa/polyvec.h"

#include "crypto/mldsa/ntt.h"
#include "crypto/mldsa/simd.h"

namespace l1::crypto::mldsa {

static_assert(sizeof(Poly) == kN * sizeof(std::int32_t), "rows are read as one array");

void matrix_pointwise_montgomery(PolyVecK& t, const Matrix& a_hat, const PolyVecL& v) {
#if defined(__x86_64__)
  if (use_avx2()) {
    for (int r = 0; r < kK; ++r) {
      pointwise_acc_montgomery_avx2(t[r].coeffs, a_hat[r][0].coeffs, v[0].coeffs, kL);
    }
    return;
  }
#endif
  Poly product;
  for (int r = 0; r < kK; ++r) {
    pointwise_montgomery(t[r], a_hat[r][0], v[0]);
    for (int s = 1; s < kL; ++s) {
      pointwise_montgomery(product, a_hat[r][s], v[s]);
      add(t[r], product);
    }
  }
}

}  // namespace l1::crypto::mldsa
