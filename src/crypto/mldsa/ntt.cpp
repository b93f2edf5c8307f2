// Portable NTT and pointwise product: the reference for the vector paths.
#include "crypto/mldsa/ntt.h"

namespace l1::crypto::mldsa {

void ntt_portable(std::int32_t a[kN]) {
  for (int len = kN / 2; len >= 1; len >>= 1) {
    for (int start = 0, b = 0; start < kN; start += 2 * len, ++b) {
      const std::int64_t zeta = kZetas[ntt_zeta_index(len, b)];
      for (int j = start; j < start + len; ++j) {
        const std::int32_t t = montgomery_reduce(zeta * a[j + len]);
        a[j + len] = a[j] - t;
        a[j] = a[j] + t;
      }
    }
  }
}

// The sums a_j + a_{j+len} are never reduced: they at most double per level,
// and 256q still fits in 31 bits. The last level multiplies by the scaling
// factor as it goes.
void invntt_tomont_portable(std::int32_t a[kN]) {
  for (int len = 1; len < kN / 2; len <<= 1) {
    for (int start = 0, b = 0; start < kN; start += 2 * len, ++b) {
      const std::int64_t zeta = -kZetas[invntt_zeta_index(len, b)];
      for (int j = start; j < start + len; ++j) {
        const std::int32_t t = a[j];
        a[j] = t + a[j + len];
        a[j + len] = montgomery_reduce(zeta * (t - a[j + len]));
      }
    }
  }
  for (int j = 0; j < kN / 2; ++j) {
    const std::int32_t t = a[j];
    a[j] = montgomery_reduce(std::int64_t{kInvNttScale} * (t + a[j + kN / 2]));
    a[j + kN / 2] = montgomery_reduce(std::int64_t{kInvNttLastZeta} * (t - a[j + kN / 2]));
  }
}

void pointwise_montgomery_portable(std::int32_t c[kN], const std::int32_t a[kN],
                                   const std::int32_t b[kN]) {
  for (int i = 0; i < kN; ++i) c[i] = montgomery_reduce(std::int64_t{a[i]} * b[i]);
}

void pointwise_acc_montgomery_portable(std::int32_t c[kN], const std::int32_t* a,
                                       const std::int32_t* b, int count, const std::int32_t* m_a,
                                       const std::int32_t* m_b) {
  for (int i = 0; i < kN; ++i) {
    std::int64_t sum = 0;
    for (int j = 0; j < count; ++j) sum += std::int64_t{a[j * kN + i]} * b[j * kN + i];
    if (m_a != nullptr) sum -= std::int64_t{m_a[i]} * m_b[i];
    c[i] = montgomery_reduce(sum);
  }
}

}  // namespace l1::crypto::mldsa
