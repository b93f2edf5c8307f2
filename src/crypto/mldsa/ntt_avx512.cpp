// AVX-512 NTT and pointwise products: a whole polynomial is 16 registers of
// 16 coefficients, so each transform loads and stores it once. Every lane
// does exactly the portable arithmetic, so the results are identical.
#if defined(__x86_64__)

// GCC 12 flags the deliberately undefined pass-through operand inside its
// own AVX-512 intrinsics once they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include "crypto/mldsa/ntt.h"

#define L1_AVX512 __attribute__((target("avx512f")))
#define L1_AVX512_INLINE __attribute__((target("avx512f"), always_inline)) inline

namespace l1::crypto::mldsa {
namespace {

// Zetas of the last four forward (first four inverse) levels for the
// transposed polynomial, where lane m of register j holds coefficient 16m + j.
// Row 0 serves len 8, rows 1-2 len 4, rows 3-6 len 2, rows 7-14 len 1.
using LaneZetas = std::array<std::array<std::int32_t, 16>, 15>;

constexpr std::int32_t times_qinv(std::int32_t z) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(z) * static_cast<std::uint32_t>(kQInv));
}

constexpr LaneZetas make_lane_zetas(bool inverse, bool qinv) {
  LaneZetas t{};
  const auto zeta = [inverse, qinv](int len, int b) {
    const std::int32_t z = inverse ? -kZetas[invntt_zeta_index(len, b)] : kZetas[ntt_zeta_index(len, b)];
    return qinv ? times_qinv(z) : z;
  };
  for (int m = 0; m < 16; ++m) {
    t[0][m] = zeta(8, m);
    for (int s = 0; s < 2; ++s) t[1 + s][m] = zeta(4, 2 * m + s);
    for (int s = 0; s < 4; ++s) t[3 + s][m] = zeta(2, 4 * m + s);
    for (int s = 0; s < 8; ++s) t[7 + s][m] = zeta(1, 8 * m + s);
  }
  return t;
}

alignas(64) constexpr LaneZetas kForwardZetas = make_lane_zetas(false, false);
alignas(64) constexpr LaneZetas kForwardZetasQinv = make_lane_zetas(false, true);
alignas(64) constexpr LaneZetas kInverseZetas = make_lane_zetas(true, false);
alignas(64) constexpr LaneZetas kInverseZetasQinv = make_lane_zetas(true, true);

// Swaps each even lane with the odd one above it; _mm512_mul_epi32 reads the
// even lanes, so this feeds it the odd ones.
constexpr _MM_PERM_ENUM kOddLanes = _MM_PERM_CDAB;

// A twiddle factor: zeta and zeta q^-1, each as the even lanes see it and as
// the odd ones do once moved down.
struct Twiddle {
  __m512i even, odd, qinv_even, qinv_odd;
};

// Montgomery reduction of the signed 64-bit values in the even (lo) and odd
// (hi) 64-bit lanes: the high halves of lo - t q and hi - t q, t = lo32 q^-1,
// merged back into 16 lanes.
L1_AVX512_INLINE __m512i mont_reduce(__m512i lo, __m512i hi) {
  const __m512i q = _mm512_set1_epi32(kQ);
  const __m512i qinv = _mm512_set1_epi32(kQInv);
  const __m512i d_lo = _mm512_sub_epi64(lo, _mm512_mul_epi32(_mm512_mul_epu32(lo, qinv), q));
  const __m512i d_hi = _mm512_sub_epi64(hi, _mm512_mul_epi32(_mm512_mul_epu32(hi, qinv), q));
  return _mm512_mask_shuffle_epi32(d_hi, 0x5555, d_lo, kOddLanes);
}

// montgomery_reduce(b_i zeta_i) per lane with zeta q^-1 precomputed: t is
// the low half of b zeta q^-1, and b zeta - t q has zero low halves. Six
// multiplications per 16 lanes; the odd lanes are moved down by a shift,
// which leaves the shuffle port to the merge and the transposes.
L1_AVX512_INLINE __m512i mont_mul(__m512i b, const Twiddle& z) {
  const __m512i q = _mm512_set1_epi32(kQ);
  const __m512i b_odd = _mm512_srli_epi64(b, 32);
  const __m512i t_even = _mm512_mul_epu32(b, z.qinv_even);
  const __m512i t_odd = _mm512_mul_epu32(b_odd, z.qinv_odd);
  const __m512i d_even = _mm512_sub_epi32(_mm512_mul_epi32(b, z.even), _mm512_mul_epi32(t_even, q));
  const __m512i d_odd = _mm512_sub_epi32(_mm512_mul_epi32(b_odd, z.odd), _mm512_mul_epi32(t_odd, q));
  return _mm512_mask_shuffle_epi32(d_odd, 0x5555, d_even, kOddLanes);
}

// montgomery_reduce(a_i b_i) per lane.
L1_AVX512_INLINE __m512i mont_mul(__m512i a, __m512i b) {
  const __m512i lo = _mm512_mul_epi32(a, b);
  const __m512i hi =
      _mm512_mul_epi32(_mm512_shuffle_epi32(a, kOddLanes), _mm512_shuffle_epi32(b, kOddLanes));
  return mont_reduce(lo, hi);
}

L1_AVX512_INLINE void ct_butterfly(__m512i& a, __m512i& b, const Twiddle& zeta) {
  const __m512i t = mont_mul(b, zeta);
  b = _mm512_sub_epi32(a, t);
  a = _mm512_add_epi32(a, t);
}

L1_AVX512_INLINE void gs_butterfly(__m512i& a, __m512i& b, const Twiddle& zeta) {
  const __m512i t = a;
  a = _mm512_add_epi32(t, b);
  b = mont_mul(_mm512_sub_epi32(t, b), zeta);
}

L1_AVX512_INLINE Twiddle broadcast(std::int32_t zeta) {
  const __m512i z = _mm512_set1_epi32(zeta);
  const __m512i zq = _mm512_set1_epi32(times_qinv(zeta));
  return {z, z, zq, zq};
}

L1_AVX512_INLINE Twiddle lane_twiddle(const LaneZetas& z, const LaneZetas& zq, int row) {
  const __m512i even = _mm512_load_si512(z[row].data());
  const __m512i qinv = _mm512_load_si512(zq[row].data());
  return {even, _mm512_shuffle_epi32(even, kOddLanes), qinv, _mm512_shuffle_epi32(qinv, kOddLanes)};
}

// 16x16 transpose of 32-bit lanes; its own inverse. 4x4 blocks inside each
// 128-bit lane first, then the 128-bit lanes across groups of four rows.
L1_AVX512_INLINE void transpose16(__m512i r[16]) {
  __m512i u[16];
  #pragma GCC unroll 4
  for (int g = 0; g < 4; ++g) {
    const __m512i lo01 = _mm512_unpacklo_epi32(r[4 * g], r[4 * g + 1]);
    const __m512i hi01 = _mm512_unpackhi_epi32(r[4 * g], r[4 * g + 1]);
    const __m512i lo23 = _mm512_unpacklo_epi32(r[4 * g + 2], r[4 * g + 3]);
    const __m512i hi23 = _mm512_unpackhi_epi32(r[4 * g + 2], r[4 * g + 3]);
    u[4 * g + 0] = _mm512_unpacklo_epi64(lo01, lo23);
    u[4 * g + 1] = _mm512_unpackhi_epi64(lo01, lo23);
    u[4 * g + 2] = _mm512_unpacklo_epi64(hi01, hi23);
    u[4 * g + 3] = _mm512_unpackhi_epi64(hi01, hi23);
  }
  // u[4g + k], 128-bit lane l: rows 4g..4g+3 of column 4l + k.
  #pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    const __m512i v0 = _mm512_shuffle_i32x4(u[k], u[4 + k], 0x44);
    const __m512i v1 = _mm512_shuffle_i32x4(u[k], u[4 + k], 0xEE);
    const __m512i v2 = _mm512_shuffle_i32x4(u[8 + k], u[12 + k], 0x44);
    const __m512i v3 = _mm512_shuffle_i32x4(u[8 + k], u[12 + k], 0xEE);
    r[k] = _mm512_shuffle_i32x4(v0, v2, 0x88);
    r[4 + k] = _mm512_shuffle_i32x4(v0, v2, 0xDD);
    r[8 + k] = _mm512_shuffle_i32x4(v1, v3, 0x88);
    r[12 + k] = _mm512_shuffle_i32x4(v1, v3, 0xDD);
  }
}

L1_AVX512_INLINE Twiddle zeta_of(int len, int b) { return broadcast(kZetas[ntt_zeta_index(len, b)]); }

L1_AVX512_INLINE Twiddle inverse_zeta_of(int len, int b) {
  return broadcast(-kZetas[invntt_zeta_index(len, b)]);
}

}  // namespace

// Levels 128 to 16 pair whole registers; the polynomial is then transposed
// so that levels 8 to 1 pair whole registers too, and transposed back.
L1_AVX512 void ntt_avx512(std::int32_t a[kN]) {
  __m512i r[16];
  #pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) r[i] = _mm512_loadu_si512(a + 16 * i);
  #pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) ct_butterfly(r[k], r[k + 8], zeta_of(128, 0));
  #pragma GCC unroll 8
  for (int h = 0; h < 2; ++h) {
    #pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) ct_butterfly(r[8 * h + k], r[8 * h + k + 4], zeta_of(64, h));
  }
  #pragma GCC unroll 4
  for (int h = 0; h < 4; ++h) {
    #pragma GCC unroll 2
    for (int k = 0; k < 2; ++k) ct_butterfly(r[4 * h + k], r[4 * h + k + 2], zeta_of(32, h));
  }
  #pragma GCC unroll 8
  for (int h = 0; h < 8; ++h) ct_butterfly(r[2 * h], r[2 * h + 1], zeta_of(16, h));
  transpose16(r);
  {
    const Twiddle z = lane_twiddle(kForwardZetas, kForwardZetasQinv, 0);
    #pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) ct_butterfly(r[k], r[k + 8], z);
  }
  #pragma GCC unroll 2
  for (int s = 0; s < 2; ++s) {
    const Twiddle z = lane_twiddle(kForwardZetas, kForwardZetasQinv, 1 + s);
    #pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) ct_butterfly(r[8 * s + k], r[8 * s + k + 4], z);
  }
  #pragma GCC unroll 4
  for (int s = 0; s < 4; ++s) {
    const Twiddle z = lane_twiddle(kForwardZetas, kForwardZetasQinv, 3 + s);
    #pragma GCC unroll 2
    for (int k = 0; k < 2; ++k) ct_butterfly(r[4 * s + k], r[4 * s + k + 2], z);
  }
  #pragma GCC unroll 8
  for (int s = 0; s < 8; ++s) {
    ct_butterfly(r[2 * s], r[2 * s + 1], lane_twiddle(kForwardZetas, kForwardZetasQinv, 7 + s));
  }
  transpose16(r);
  #pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) _mm512_storeu_si512(a + 16 * i, r[i]);
}

// The forward levels in reverse, the last one scaling by 2^64 / 256 as well.
L1_AVX512 void invntt_tomont_avx512(std::int32_t a[kN]) {
  __m512i r[16];
  #pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) r[i] = _mm512_loadu_si512(a + 16 * i);
  transpose16(r);
  #pragma GCC unroll 8
  for (int s = 0; s < 8; ++s) {
    gs_butterfly(r[2 * s], r[2 * s + 1], lane_twiddle(kInverseZetas, kInverseZetasQinv, 7 + s));
  }
  #pragma GCC unroll 4
  for (int s = 0; s < 4; ++s) {
    const Twiddle z = lane_twiddle(kInverseZetas, kInverseZetasQinv, 3 + s);
    #pragma GCC unroll 2
    for (int k = 0; k < 2; ++k) gs_butterfly(r[4 * s + k], r[4 * s + k + 2], z);
  }
  #pragma GCC unroll 2
  for (int s = 0; s < 2; ++s) {
    const Twiddle z = lane_twiddle(kInverseZetas, kInverseZetasQinv, 1 + s);
    #pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) gs_butterfly(r[8 * s + k], r[8 * s + k + 4], z);
  }
  {
    const Twiddle z = lane_twiddle(kInverseZetas, kInverseZetasQinv, 0);
    #pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) gs_butterfly(r[k], r[k + 8], z);
  }
  transpose16(r);
  #pragma GCC unroll 8
  for (int h = 0; h < 8; ++h) gs_butterfly(r[2 * h], r[2 * h + 1], inverse_zeta_of(16, h));
  #pragma GCC unroll 4
  for (int h = 0; h < 4; ++h) {
    #pragma GCC unroll 2
    for (int k = 0; k < 2; ++k) gs_butterfly(r[4 * h + k], r[4 * h + k + 2], inverse_zeta_of(32, h));
  }
  #pragma GCC unroll 2
  for (int h = 0; h < 2; ++h) {
    #pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) gs_butterfly(r[8 * h + k], r[8 * h + k + 4], inverse_zeta_of(64, h));
  }
  const Twiddle scale = broadcast(kInvNttScale);
  const Twiddle last = broadcast(kInvNttLastZeta);
  #pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    _mm512_storeu_si512(a + 16 * k, mont_mul(_mm512_add_epi32(r[k], r[k + 8]), scale));
    _mm512_storeu_si512(a + 16 * k + 128, mont_mul(_mm512_sub_epi32(r[k], r[k + 8]), last));
  }
}

L1_AVX512 void pointwise_montgomery_avx512(std::int32_t c[kN], const std::int32_t a[kN],
                                           const std::int32_t b[kN]) {
  for (int i = 0; i < kN; i += 16) {
    _mm512_storeu_si512(c + i, mont_mul(_mm512_loadu_si512(a + i), _mm512_loadu_si512(b + i)));
  }
}

// The 64-bit sums stay below 2^31 q (see ntt.h), so one reduction serves
// them all.
L1_AVX512 void pointwise_acc_montgomery_avx512(std::int32_t c[kN], const std::int32_t* a,
                                               const std::int32_t* b, int count,
                                               const std::int32_t* m_a,
                                               const std::int32_t* m_b) {
  for (int i = 0; i < kN; i += 16) {
    __m512i lo = _mm512_setzero_si512();
    __m512i hi = _mm512_setzero_si512();
    for (int j = 0; j < count; ++j) {
      const __m512i x = _mm512_loadu_si512(a + j * kN + i);
      const __m512i y = _mm512_loadu_si512(b + j * kN + i);
      lo = _mm512_add_epi64(lo, _mm512_mul_epi32(x, y));
      hi = _mm512_add_epi64(hi, _mm512_mul_epi32(_mm512_shuffle_epi32(x, kOddLanes),
                                                 _mm512_shuffle_epi32(y, kOddLanes)));
    }
    if (m_a != nullptr) {
      const __m512i x = _mm512_loadu_si512(m_a + i);
      const __m512i y = _mm512_loadu_si512(m_b + i);
      lo = _mm512_sub_epi64(lo, _mm512_mul_epi32(x, y));
      hi = _mm512_sub_epi64(hi, _mm512_mul_epi32(_mm512_shuffle_epi32(x, kOddLanes),
                                                 _mm512_shuffle_epi32(y, kOddLanes)));
    }
    _mm512_storeu_si512(c + i, mont_reduce(lo, hi));
  }
}

}  // namespace l1::crypto::mldsa

#endif  // __x86_64__
