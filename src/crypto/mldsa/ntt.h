// The number-theoretic transform of FIPS 204 (Algorithms 41 and 42) on
// coefficients kept with a Montgomery factor 2^32. The portable code is the
// reference; the AVX2 code does the same butterflies on the same values and
// gives identical results.
#pragma once

#include <array>
#include <cstdint>

#include "crypto/mldsa/params.h"
#include "crypto/mldsa/reduce.h"

namespace l1::crypto::mldsa {

namespace detail {

constexpr std::int64_t pow_mod_q(std::int64_t base, int exp) {
  std::int64_t r = 1;
  for (int i = 0; i < exp; ++i) r = r * base % kQ;
  return r;
}

constexpr int bit_reverse8(int m) {
  int r = 0;
  for (int i = 0; i < 8; ++i) r |= ((m >> i) & 1) << (7 - i);
  return r;
}

constexpr std::int32_t centred(std::int64_t v) {
  v %= kQ;
  if (v > kQ / 2) v -= kQ;
  if (v < -kQ / 2) v += kQ;
  return static_cast<std::int32_t>(v);
}

constexpr std::array<std::int32_t, kN> make_zetas() {
  constexpr std::int64_t kZeta = 1753;  // a 512th root of unity mod q
  constexpr std::int64_t kR = (std::int64_t{1} << 32) % kQ;
  std::array<std::int32_t, kN> z{};
  for (int m = 0; m < kN; ++m) {
    std::int64_t v = pow_mod_q(kZeta, bit_reverse8(m)) * kR % kQ;
    if (v > kQ / 2) v -= kQ;
    z[m] = static_cast<std::int32_t>(v);
  }
  return z;
}

}  // namespace detail

// zetas[m] = ζ^brv8(m) 2^32 mod q, centred, with ζ = 1753.
inline constexpr std::array<std::int32_t, kN> kZetas = detail::make_zetas();

// 2^64 / 256 mod q: undoes the 256 of the inverse transform and leaves one
// Montgomery factor 2^32 in its output.
inline constexpr std::int32_t kInvNttScale = 41978;

// Index into kZetas of block b of the forward level with half-length len, and
// of the inverse level (FIPS 204 walks m up in Algorithm 41, down in 42).
constexpr int ntt_zeta_index(int len, int b) { return kN / (2 * len) + b; }
constexpr int invntt_zeta_index(int len, int b) { return kN / len - 1 - b; }

// The last inverse level's twiddle with the scaling folded in: its
// differences are multiplied once, by -zeta_1 kInvNttScale 2^-32, instead of
// twice.
inline constexpr std::int32_t kInvNttLastZeta = detail::centred(
    montgomery_reduce(std::int64_t{-kZetas[invntt_zeta_index(kN / 2, 0)]} * kInvNttScale));

// NTT in place. In: |a_i| < q. Out: |a_i| < 9q, bit-reversed order.
void ntt_portable(std::int32_t a[kN]);
// Inverse NTT times 2^32 in place. In: |a_i| < q. Out: |a_i| < q.
void invntt_tomont_portable(std::int32_t a[kN]);
// c_i = a_i b_i 2^-32. In: |a_i b_i| < 2^31 q. Out: |c_i| < q.
void pointwise_montgomery_portable(std::int32_t c[kN], const std::int32_t a[kN],
                                   const std::int32_t b[kN]);

// c = Σ_j a_j ∘ b_j 2^-32 - m_a ∘ m_b 2^-32 over `count` consecutive
// polynomials in a and b, the subtracted product only when m_a is given. The
// products are summed exactly and reduced once, so the sum must stay below
// 2^31 q: with a_j in [0, q) and |b_j|, |m_a|, |m_b| < 9q, ℓ = 5 terms and
// the subtracted one reach 126 q^2 < 2^31 q / 2. Out: |c_i| < q.
void pointwise_acc_montgomery_portable(std::int32_t c[kN], const std::int32_t* a,
                                       const std::int32_t* b, int count,
                                       const std::int32_t* m_a = nullptr,
                                       const std::int32_t* m_b = nullptr);

#if defined(__x86_64__)
// The same four operations with AVX2; arrays aligned to 32 bytes.
void ntt_avx2(std::int32_t a[kN]);
void invntt_tomont_avx2(std::int32_t a[kN]);
void pointwise_montgomery_avx2(std::int32_t c[kN], const std::int32_t a[kN],
                               const std::int32_t b[kN]);
void pointwise_acc_montgomery_avx2(std::int32_t c[kN], const std::int32_t* a,
                                   const std::int32_t* b, int count,
                                   const std::int32_t* m_a = nullptr,
                                   const std::int32_t* m_b = nullptr);

// And with AVX-512 (F); any alignment, 64 bytes is fastest.
void ntt_avx512(std::int32_t a[kN]);
void invntt_tomont_avx512(std::int32_t a[kN]);
void pointwise_montgomery_avx512(std::int32_t c[kN], const std::int32_t a[kN],
                                 const std::int32_t b[kN]);
void pointwise_acc_montgomery_avx512(std::int32_t c[kN], const std::int32_t* a,
                                     const std::int32_t* b, int count,
                                     const std::int32_t* m_a = nullptr,
                                     const std::int32_t* m_b = nullptr);
#endif

}  // namespace l1::crypto::mldsa
