// The matrix-vector product Â ∘ v of ML-DSA in the NTT domain.
#include "crypto/mldsa/polyvec.h"

namespace l1::crypto::mldsa {

void matrix_pointwise_montgomery(PolyVecK& t, const Matrix& a_hat, const PolyVecL& v) {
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
