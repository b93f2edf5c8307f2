// SHA-256 of sixteen streams at once, one per 32-bit lane of the AVX-512
// registers. The SHA extensions run one round per instruction but only one
// unit executes them; the vector units do 16 rounds per ~17 instructions, so
// full batches are cheaper here.
#include "crypto/slhdsa/sha256_x16.h"

#if defined(__x86_64__)

// GCC 12 flags the deliberately undefined pass-through operand inside its
// own AVX-512 intrinsics once they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#define L1_X16 __attribute__((target("avx512f,avx512bw")))
#define L1_X16_INLINE __attribute__((target("avx512f,avx512bw"), always_inline)) inline

namespace l1::crypto::slhdsa {
namespace {


using V = __m512i;

L1_X16_INLINE V add(V a, V b) { return _mm512_add_epi32(a, b); }
// Three-input functions in one vpternlogd each.
L1_X16_INLINE V xor3(V a, V b, V c) { return _mm512_ternarylogic_epi32(a, b, c, 0x96); }
L1_X16_INLINE V ch(V e, V f, V g) { return _mm512_ternarylogic_epi32(e, f, g, 0xCA); }
L1_X16_INLINE V maj(V a, V b, V c) { return _mm512_ternarylogic_epi32(a, b, c, 0xE8); }

L1_X16_INLINE V big_sigma0(V a) {
  return xor3(_mm512_ror_epi32(a, 2), _mm512_ror_epi32(a, 13), _mm512_ror_epi32(a, 22));
}
L1_X16_INLINE V big_sigma1(V e) {
  return xor3(_mm512_ror_epi32(e, 6), _mm512_ror_epi32(e, 11), _mm512_ror_epi32(e, 25));
}
L1_X16_INLINE V small_sigma0(V w) {
  return xor3(_mm512_ror_epi32(w, 7), _mm512_ror_epi32(w, 18), _mm512_srli_epi32(w, 3));
}
L1_X16_INLINE V small_sigma1(V w) {
  return xor3(_mm512_ror_epi32(w, 17), _mm512_ror_epi32(w, 19), _mm512_srli_epi32(w, 10));
}

// Word w of block i lands in lane i of m[w], byte-swapped to big-endian
// order: a 16x16 transpose of 32-bit words.
L1_X16_INLINE void load_transposed(const std::uint8_t* const* blocks, V m[16]) {
  const V bswap = _mm512_broadcast_i32x4(
      _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL));
  V r[16];
  for (int i = 0; i < 16; ++i) r[i] = _mm512_shuffle_epi8(_mm512_loadu_si512(blocks[i]), bswap);
  // 2x2 blocks of words, then of pairs; after these two steps 128-bit part
  // P of t[4g + j] holds word 4P + j of rows 4g..4g+3.
  V t[16];
  for (int i = 0; i < 16; i += 2) {
    t[i] = _mm512_unpacklo_epi32(r[i], r[i + 1]);
    t[i + 1] = _mm512_unpackhi_epi32(r[i], r[i + 1]);
  }
  V u[16];
  for (int g = 0; g < 4; ++g) {
    V* tg = t + 4 * g;
    u[4 * g + 0] = _mm512_unpacklo_epi64(tg[0], tg[2]);
    u[4 * g + 1] = _mm512_unpackhi_epi64(tg[0], tg[2]);
    u[4 * g + 2] = _mm512_unpacklo_epi64(tg[1], tg[3]);
    u[4 * g + 3] = _mm512_unpackhi_epi64(tg[1], tg[3]);
  }
  // Now gather the 128-bit parts: word 4P + j of row 4g + k sits in part P
  // of u[4g + j], element k. m[4P + j] takes part P of u[j], u[4 + j],
  // u[8 + j], u[12 + j], in that order.
  for (int j = 0; j < 4; ++j) {
    const V a0 = _mm512_shuffle_i32x4(u[j], u[4 + j], 0x44);       // parts 0,1 | 0,1
    const V a1 = _mm512_shuffle_i32x4(u[j], u[4 + j], 0xEE);       // parts 2,3 | 2,3
    const V b0 = _mm512_shuffle_i32x4(u[8 + j], u[12 + j], 0x44);
    const V b1 = _mm512_shuffle_i32x4(u[8 + j], u[12 + j], 0xEE);
    m[0 + j] = _mm512_shuffle_i32x4(a0, b0, 0x88);   // part 0 of each
    m[4 + j] = _mm512_shuffle_i32x4(a0, b0, 0xDD);   // part 1 of each
    m[8 + j] = _mm512_shuffle_i32x4(a1, b1, 0x88);   // part 2
    m[12 + j] = _mm512_shuffle_i32x4(a1, b1, 0xDD);  // part 3
  }
}

// One round; the caller rotates the roles of the eight words by passing
// them in a shifted order, so no register moves are needed.
L1_X16_INLINE void round(V a, V b, V c, V& d, V e, V f, V g, V& h, V kw) {
  const V t1 = add(add(h, big_sigma1(e)), add(ch(e, f, g), kw));
  d = add(d, t1);
  h = add(t1, add(big_sigma0(a), maj(a, b, c)));
}

L1_X16_INLINE V kw(const V w[16], int t) {
  return add(w[t % 16], _mm512_set1_epi32(static_cast<int>(kSha256K[t])));
}

}  // namespace

bool cpu_has_sha256_x16() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}

L1_X16 void sha256_last_block_trunc16_x16(const Sha256State& state,
                                          const std::uint8_t* const* blocks,
                                          std::uint8_t* const* out) {
  V w[16];
  load_transposed(blocks, w);
  V s[8];
  for (int i = 0; i < 8; ++i) s[i] = _mm512_set1_epi32(static_cast<int>(state.h[i]));
  V a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];
#pragma GCC unroll 64
  for (int t = 0; t < 64; t += 8) {
    if (t >= 16) {
#pragma GCC unroll 8
      for (int i = t; i < t + 8; ++i) {
        w[i % 16] = add(add(w[i % 16], small_sigma0(w[(i + 1) % 16])),
                        add(w[(i + 9) % 16], small_sigma1(w[(i + 14) % 16])));
      }
    }
    round(a, b, c, d, e, f, g, h, kw(w, t + 0));
    round(h, a, b, c, d, e, f, g, kw(w, t + 1));
    round(g, h, a, b, c, d, e, f, kw(w, t + 2));
    round(f, g, h, a, b, c, d, e, kw(w, t + 3));
    round(e, f, g, h, a, b, c, d, kw(w, t + 4));
    round(d, e, f, g, h, a, b, c, kw(w, t + 5));
    round(c, d, e, f, g, h, a, b, kw(w, t + 6));
    round(b, c, d, e, f, g, h, a, kw(w, t + 7));
  }
  // The first four words of each digest, big-endian: a 4x16 transpose.
  const V bswap = _mm512_broadcast_i32x4(
      _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL));
  a = add(a, s[0]);
  b = add(b, s[1]);
  c = add(c, s[2]);
  d = add(d, s[3]);
  const V ab_lo = _mm512_unpacklo_epi32(a, b), ab_hi = _mm512_unpackhi_epi32(a, b);
  const V cd_lo = _mm512_unpacklo_epi32(c, d), cd_hi = _mm512_unpackhi_epi32(c, d);
  // q[k] holds the digests of streams k, 4 + k, 8 + k, 12 + k.
  const V q[4] = {_mm512_shuffle_epi8(_mm512_unpacklo_epi64(ab_lo, cd_lo), bswap),
                  _mm512_shuffle_epi8(_mm512_unpackhi_epi64(ab_lo, cd_lo), bswap),
                  _mm512_shuffle_epi8(_mm512_unpacklo_epi64(ab_hi, cd_hi), bswap),
                  _mm512_shuffle_epi8(_mm512_unpackhi_epi64(ab_hi, cd_hi), bswap)};
  alignas(64) std::uint8_t digests[4][64];
  for (int k = 0; k < 4; ++k) _mm512_store_si512(digests[k], q[k]);
  for (int i = 0; i < 16; ++i) {
    const auto* digest = reinterpret_cast<const __m128i*>(digests[i % 4] + 16 * (i / 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out[i]), _mm_load_si128(digest));
  }
}

}  // namespace l1::crypto::slhdsa

#endif  // __x86_64__
