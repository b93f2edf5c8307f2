// AVX2 NTT and pointwise product, 8 coefficients per vector. Every lane does
// exactly the portable arithmetic, so the results are identical.
#if defined(__x86_64__)

#include <immintrin.h>

#include "crypto/mldsa/ntt.h"

// Lets these functions use AVX2 instructions without building the whole file for AVX2, so they may
// only be reached on CPUs that support it.
#define L1_AVX2 __attribute__((target("avx2")))

namespace l1::crypto::mldsa {
namespace {

// Zetas of the last three forward (or first three inverse) levels, laid out
// for a 64-coefficient chunk held transposed: lane m of a vector then holds
// coefficient 8m + r of the chunk. Row 0 serves len 4, rows 1-2 len 2, rows
// 3-6 len 1.
using ChunkZetas = std::array<std::array<std::array<std::int32_t, 8>, 7>, 4>;

// For chunk c, lane m covers global coefficients 64c + 8m to 64c + 8m + 7. Its blocks are
// therefore 8c + m at len 4, 16c + 2m + s at len 2 and 32c + 4m + s at len 1. Example: c 1, m 2
// gets block 10, then blocks 20 and 21, then blocks 40 to 43. The inverse rows hold the negated
// zetas that gs_butterfly expects.
constexpr ChunkZetas make_chunk_zetas(bool inverse) {
  ChunkZetas t{};
  const auto zeta = [inverse](int len, int b) {
    return inverse ? -kZetas[invntt_zeta_index(len, b)] : kZetas[ntt_zeta_index(len, b)];
  };
  for (int c = 0; c < 4; ++c) {
    for (int m = 0; m < 8; ++m) {
      t[c][0][m] = zeta(4, 8 * c + m);
      for (int s = 0; s < 2; ++s) t[c][1 + s][m] = zeta(2, 16 * c + 2 * m + s);
      for (int s = 0; s < 4; ++s) t[c][3 + s][m] = zeta(1, 32 * c + 4 * m + s);
    }
  }
  return t;
}

// The same values times q^-1 mod 2^32, so that t = lo32(b zeta q^-1) costs one
// low multiplication.
constexpr std::int32_t times_qinv(std::int32_t z) {
  // The multiply is done as unsigned, which gives the product mod 2^32 without signed overflow in
  // a constant expression.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(z) * static_cast<std::uint32_t>(kQInv));
}

constexpr ChunkZetas times_qinv(const ChunkZetas& t) {
  ChunkZetas r{};
  for (std::size_t c = 0; c < r.size(); ++c)
    for (std::size_t row = 0; row < r[c].size(); ++row)
      for (std::size_t m = 0; m < 8; ++m) r[c][row][m] = times_qinv(t[c][row][m]);
  return r;
}

// Aligned so that every 32-byte row can be read by the aligned load in load_twiddle.
alignas(32) constexpr ChunkZetas kForwardChunkZetas = make_chunk_zetas(false);
alignas(32) constexpr ChunkZetas kInverseChunkZetas = make_chunk_zetas(true);
alignas(32) constexpr ChunkZetas kForwardChunkZetasQinv = times_qinv(kForwardChunkZetas);
alignas(32) constexpr ChunkZetas kInverseChunkZetasQinv = times_qinv(kInverseChunkZetas);

// A twiddle factor: zeta in the even lanes' view and in the odd lanes' view
// (equal when broadcast), and zeta q^-1.
struct Twiddle {
  // _mm256_mul_epi32 reads only the even 32-bit lanes. even holds each lane's zeta as it is, odd
  // has the odd lanes' zetas moved down into even positions, and qinv feeds the full-width low
  // multiply.
  __m256i even, odd, qinv;
};

// montgomery_reduce(a_i b_i) per lane: the 64-bit products of the even and
// odd lanes, minus t q where t = lo32(a b) q^-1, leave the result in the high
// halves.
L1_AVX2 inline __m256i mont_mul(__m256i a, __m256i b) {
  const __m256i q = _mm256_set1_epi32(kQ);
  const __m256i qinv = _mm256_set1_epi32(kQInv);
  // These are the signed products of the even lanes; the odd lanes are shifted down first so they
  // can be multiplied the same way.
  const __m256i prod_even = _mm256_mul_epi32(a, b);
  const __m256i prod_odd = _mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32));
  // mul_epu32 yields a value whose low 32 bits are t = lo32(prod) q^-1, and mul_epi32 then
  // multiplies that t, read as signed, by q. prod - t q has a zero low half, so its high half is
  // the result.
  const __m256i tq_even = _mm256_mul_epi32(_mm256_mul_epu32(prod_even, qinv), q);
  const __m256i tq_odd = _mm256_mul_epi32(_mm256_mul_epu32(prod_odd, qinv), q);
  // The even results are shifted down into their own lanes. The odd results already sit in the odd
  // positions, which the 0xAA blend takes.
  const __m256i r_even = _mm256_srli_epi64(_mm256_sub_epi64(prod_even, tq_even), 32);
  const __m256i r_odd = _mm256_sub_epi64(prod_odd, tq_odd);
  return _mm256_blend_epi32(r_even, r_odd, 0xAA);
}

// montgomery_reduce(b_i zeta_i) per lane with zeta q^-1 precomputed: one
// low multiplication gives t, four widening ones give b zeta and t q.
L1_AVX2 inline __m256i mont_mul(__m256i b, const Twiddle& z) {
  const __m256i q = _mm256_set1_epi32(kQ);
  // One multiply gives lo32(b zeta q^-1) for all eight lanes at once.
  const __m256i t = _mm256_mullo_epi32(b, z.qinv);
  // b zeta and t q agree in their low 32 bits, so a 32-bit lane subtraction is enough: the high
  // halves subtract without a borrow and the low halves become zero.
  const __m256i d_even = _mm256_sub_epi32(_mm256_mul_epi32(b, z.even), _mm256_mul_epi32(t, q));
  const __m256i d_odd = _mm256_sub_epi32(_mm256_mul_epi32(_mm256_srli_epi64(b, 32), z.odd),
                                         _mm256_mul_epi32(_mm256_srli_epi64(t, 32), q));
  return _mm256_blend_epi32(_mm256_srli_epi64(d_even, 32), d_odd, 0xAA);
}

// Cooley-Tukey butterfly of Algorithm 41.
L1_AVX2 inline void ct_butterfly(__m256i& a, __m256i& b, const Twiddle& zeta) {
  // Sums and differences are not reduced, exactly as in ntt_portable, so each level keeps the
  // portable output bounds.
  const __m256i t = mont_mul(b, zeta);
  b = _mm256_sub_epi32(a, t);
  a = _mm256_add_epi32(a, t);
}

// Gentleman-Sande butterfly of Algorithm 42 (zeta already negated).
L1_AVX2 inline void gs_butterfly(__m256i& a, __m256i& b, const Twiddle& zeta) {
  // a becomes a + b, and b becomes (a - b) times the negated zeta.
  const __m256i t = a;
  a = _mm256_add_epi32(t, b);
  b = mont_mul(_mm256_sub_epi32(t, b), zeta);
}

// 8x8 transpose of 32-bit lanes; its own inverse.
L1_AVX2 inline void transpose8(__m256i r[8]) {
  // Interleaving 32-bit lanes and then 64-bit lanes builds 4x4 blocks inside each 128-bit half.
  // After the whole transpose, lane m of row j holds what was lane j of row m.
  const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]);
  const __m256i t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]);
  const __m256i t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]);
  const __m256i t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]);
  const __m256i t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2);
  const __m256i u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3);
  const __m256i u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6);
  const __m256i u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7);
  const __m256i u7 = _mm256_unpackhi_epi64(t5, t7);
  // 0x20 joins the low 128-bit halves of both inputs, and 0x31 joins the high halves.
  r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

L1_AVX2 inline Twiddle broadcast(std::int32_t zeta) {
  const __m256i z = _mm256_set1_epi32(zeta);
  return {z, z, _mm256_set1_epi32(times_qinv(zeta))};
}

L1_AVX2 inline Twiddle load_twiddle(const std::array<std::int32_t, 8>& z,
                                    const std::array<std::int32_t, 8>& zq) {
  // This is an aligned load, so the row must sit on a 32-byte boundary. The shift moves the odd
  // lanes' zetas down for mul_epi32.
  const __m256i even = _mm256_load_si256(reinterpret_cast<const __m256i*>(z.data()));
  return {even, _mm256_srli_epi64(even, 32),
          _mm256_load_si256(reinterpret_cast<const __m256i*>(zq.data()))};
}

}  // namespace

L1_AVX2 inline Twiddle zeta_of(int len, int b) { return broadcast(kZetas[ntt_zeta_index(len, b)]); }

// The zeta is negated, as in the portable inverse transform.
L1_AVX2 inline Twiddle inverse_zeta_of(int len, int b) {
  return broadcast(-kZetas[invntt_zeta_index(len, b)]);
}

// Two passes over memory. The first holds the vectors i, i + 4, ..., i + 28
// (32 coefficients apart) for levels 128, 64 and 32; the second holds one
// 64-coefficient chunk for levels 16 and 8, then transposes it for 4, 2, 1.
L1_AVX2 void ntt_avx2(std::int32_t a[kN]) {
  auto* v = reinterpret_cast<__m256i*>(a);
  // Vector i + 4k holds coefficients 32k + 8i to 32k + 8i + 7. So r[k] and r[k + 4] are 128 apart,
  // r[4h] and r[4h + 2] are 64 apart, and r[2s] and r[2s + 1] are 32 apart. Example: i 1 pairs
  // coefficients 8 to 15 with 136 to 143 at level 128.
  for (int i = 0; i < 4; ++i) {
    __m256i r[8];
    #pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) r[k] = _mm256_load_si256(v + i + 4 * k);
    const Twiddle z128 = zeta_of(128, 0);
    #pragma GCC unroll 8
    for (int k = 0; k < 4; ++k) ct_butterfly(r[k], r[k + 4], z128);
    #pragma GCC unroll 8
    for (int h = 0; h < 2; ++h) {
      const Twiddle z64 = zeta_of(64, h);
      ct_butterfly(r[4 * h], r[4 * h + 2], z64);
      ct_butterfly(r[4 * h + 1], r[4 * h + 3], z64);
    }
    #pragma GCC unroll 8
    for (int s = 0; s < 4; ++s) ct_butterfly(r[2 * s], r[2 * s + 1], zeta_of(32, s));
    #pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) _mm256_store_si256(v + i + 4 * k, r[k]);
  }
  // This pass runs only after all four groups above are done, because each chunk of eight
  // consecutive vectors draws two vectors from every group.
  for (int c = 0; c < 4; ++c) {
    __m256i r[8];
    #pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) r[i] = _mm256_load_si256(v + 8 * c + i);
    #pragma GCC unroll 8
    for (int h = 0; h < 2; ++h) {
      // Chunk c holds blocks 2c and 2c + 1 of level 16, and blocks 4c to 4c + 3 of level 8.
      const Twiddle z16 = zeta_of(16, 2 * c + h);
      ct_butterfly(r[4 * h], r[4 * h + 2], z16);
      ct_butterfly(r[4 * h + 1], r[4 * h + 3], z16);
    }
    #pragma GCC unroll 8
    for (int s = 0; s < 4; ++s) ct_butterfly(r[2 * s], r[2 * s + 1], zeta_of(8, 4 * c + s));
    // After the transpose, lane m of r[i] holds chunk coefficient 8m + i, so the pairs of levels
    // 4, 2 and 1 lie across registers.
    transpose8(r);
    const auto& z = kForwardChunkZetas[c];
    const auto& zq = kForwardChunkZetasQinv[c];
    const Twiddle z4 = load_twiddle(z[0], zq[0]);
    #pragma GCC unroll 8
    for (int i = 0; i < 4; ++i) ct_butterfly(r[i], r[i + 4], z4);
    #pragma GCC unroll 8
    for (int s = 0; s < 2; ++s) {
      const Twiddle z2 = load_twiddle(z[1 + s], zq[1 + s]);
      ct_butterfly(r[4 * s], r[4 * s + 2], z2);
      ct_butterfly(r[4 * s + 1], r[4 * s + 3], z2);
    }
    #pragma GCC unroll 8
    for (int s = 0; s < 4; ++s) {
      ct_butterfly(r[2 * s], r[2 * s + 1], load_twiddle(z[3 + s], zq[3 + s]));
    }
    // The second transpose restores natural order before the store.
    transpose8(r);
    #pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) _mm256_store_si256(v + 8 * c + i, r[i]);
  }
}

// The forward passes in reverse, with the final scaling folded into the
// last level.
L1_AVX2 void invntt_tomont_avx2(std::int32_t a[kN]) {
  auto* v = reinterpret_cast<__m256i*>(a);
  // The chunks come first: transpose, levels 1, 2 and 4 with per-lane zetas, transpose back, then
  // levels 8 and 16. The strided pass below needs every chunk finished.
  for (int c = 0; c < 4; ++c) {
    __m256i r[8];
    #pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) r[i] = _mm256_load_si256(v + 8 * c + i);
    transpose8(r);
    const auto& z = kInverseChunkZetas[c];
    const auto& zq = kInverseChunkZetasQinv[c];
    #pragma GCC unroll 8
    for (int s = 0; s < 4; ++s) {
      gs_butterfly(r[2 * s], r[2 * s + 1], load_twiddle(z[3 + s], zq[3 + s]));
    }
    #pragma GCC unroll 8
    for (int s = 0; s < 2; ++s) {
      const Twiddle z2 = load_twiddle(z[1 + s], zq[1 + s]);
      gs_butterfly(r[4 * s], r[4 * s + 2], z2);
      gs_butterfly(r[4 * s + 1], r[4 * s + 3], z2);
    }
    const Twiddle z4 = load_twiddle(z[0], zq[0]);
    #pragma GCC unroll 8
    for (int i = 0; i < 4; ++i) gs_butterfly(r[i], r[i + 4], z4);
    transpose8(r);
    #pragma GCC unroll 8
    for (int s = 0; s < 4; ++s) gs_butterfly(r[2 * s], r[2 * s + 1], inverse_zeta_of(8, 4 * c + s));
    #pragma GCC unroll 8
    for (int h = 0; h < 2; ++h) {
      const Twiddle z16 = inverse_zeta_of(16, 2 * c + h);
      gs_butterfly(r[4 * h], r[4 * h + 2], z16);
      gs_butterfly(r[4 * h + 1], r[4 * h + 3], z16);
    }
    #pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) _mm256_store_si256(v + 8 * c + i, r[i]);
  }
  // Both factors are broadcast once, outside the loop, for the merged last level.
  const Twiddle scale = broadcast(kInvNttScale);
  const Twiddle last = broadcast(kInvNttLastZeta);
  for (int i = 0; i < 4; ++i) {
    __m256i r[8];
    #pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) r[k] = _mm256_load_si256(v + i + 4 * k);
    #pragma GCC unroll 8
    for (int s = 0; s < 4; ++s) gs_butterfly(r[2 * s], r[2 * s + 1], inverse_zeta_of(32, s));
    #pragma GCC unroll 8
    for (int h = 0; h < 2; ++h) {
      const Twiddle z64 = inverse_zeta_of(64, h);
      gs_butterfly(r[4 * h], r[4 * h + 2], z64);
      gs_butterfly(r[4 * h + 1], r[4 * h + 3], z64);
    }
    #pragma GCC unroll 8
    // This is the merged last level. r[k] and r[k + 4] are vectors i + 4k and i + 4k + 16, 128
    // coefficients apart. Their sum is multiplied by kInvNttScale and their difference by
    // kInvNttLastZeta, one multiply each.
    for (int k = 0; k < 4; ++k) {
      const __m256i t = r[k];
      _mm256_store_si256(v + i + 4 * k, mont_mul(_mm256_add_epi32(t, r[k + 4]), scale));
      _mm256_store_si256(v + i + 4 * k + 16, mont_mul(_mm256_sub_epi32(t, r[k + 4]), last));
    }
  }
}

// Loads and stores are aligned, so all three arrays must be 32-byte aligned; a polynomial is 32
// vectors.
L1_AVX2 void pointwise_montgomery_avx2(std::int32_t c[kN], const std::int32_t a[kN],
                                       const std::int32_t b[kN]) {
  auto* vc = reinterpret_cast<__m256i*>(c);
  const auto* va = reinterpret_cast<const __m256i*>(a);
  const auto* vb = reinterpret_cast<const __m256i*>(b);
  for (int i = 0; i < kN / 8; ++i) {
    _mm256_store_si256(vc + i, mont_mul(_mm256_load_si256(va + i), _mm256_load_si256(vb + i)));
  }
}

// The 64-bit sums stay below 2^31 q (see ntt.h), so one reduction serves
// them all.
L1_AVX2 void pointwise_acc_montgomery_avx2(std::int32_t c[kN], const std::int32_t* a,
                                           const std::int32_t* b, int count,
                                           const std::int32_t* m_a, const std::int32_t* m_b) {
  const __m256i q = _mm256_set1_epi32(kQ);
  const __m256i qinv = _mm256_set1_epi32(kQInv);
  // Each step over eight coefficients keeps four signed 64-bit sums for the even lanes and four
  // for the odd lanes. A polynomial is 1024 bytes, so a + j * kN + i stays aligned whenever a is.
  for (int i = 0; i < kN; i += 8) {
    __m256i even = _mm256_setzero_si256();
    __m256i odd = _mm256_setzero_si256();
    for (int j = 0; j < count; ++j) {
      const __m256i x = _mm256_load_si256(reinterpret_cast<const __m256i*>(a + j * kN + i));
      const __m256i y = _mm256_load_si256(reinterpret_cast<const __m256i*>(b + j * kN + i));
      even = _mm256_add_epi64(even, _mm256_mul_epi32(x, y));
      odd = _mm256_add_epi64(odd, _mm256_mul_epi32(_mm256_srli_epi64(x, 32), _mm256_srli_epi64(y, 32)));
    }
    // m_b is read whenever m_a is given.
    if (m_a != nullptr) {
      const __m256i x = _mm256_load_si256(reinterpret_cast<const __m256i*>(m_a + i));
      const __m256i y = _mm256_load_si256(reinterpret_cast<const __m256i*>(m_b + i));
      even = _mm256_sub_epi64(even, _mm256_mul_epi32(x, y));
      odd = _mm256_sub_epi64(odd, _mm256_mul_epi32(_mm256_srli_epi64(x, 32), _mm256_srli_epi64(y, 32)));
    }
    // This is the same Montgomery reduction as in mont_mul, applied once to the summed products.
    const __m256i r_even = _mm256_srli_epi64(
        _mm256_sub_epi64(even, _mm256_mul_epi32(_mm256_mul_epu32(even, qinv), q)), 32);
    const __m256i r_odd = _mm256_sub_epi64(odd, _mm256_mul_epi32(_mm256_mul_epu32(odd, qinv), q));
    _mm256_store_si256(reinterpret_cast<__m256i*>(c + i), _mm256_blend_epi32(r_even, r_odd, 0xAA));
  }
}

}  // namespace l1::crypto::mldsa

#endif  // __x86_64__
