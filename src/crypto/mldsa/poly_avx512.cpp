// AVX-512 versions of the coefficient-wise operations and the rounding
// functions, lane for lane the branch-free arithmetic of reduce.h and
// rounding.h, 16 coefficients per step.
#if defined(__x86_64__)

// GCC 12 flags the deliberately undefined pass-through operand inside its
// own AVX-512 intrinsics once they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include "crypto/mldsa/poly_avx512.h"

// L1_AVX512 compiles a function for AVX-512F/BW whatever the build flags are. The dispatchers in
// poly.cpp and rounding.cpp call these functions only after use_avx512(). The _INLINE form forces
// each helper into its caller, so no call crosses target attributes.
#define L1_AVX512 __attribute__((target("avx512f,avx512bw")))
#define L1_AVX512_INLINE __attribute__((target("avx512f,avx512bw"), always_inline)) inline

namespace l1::crypto::mldsa {
namespace {

// Here i counts coefficients, not vectors. The unaligned load and store accept any address.
L1_AVX512_INLINE __m512i load(const std::int32_t* p, int i) { return _mm512_loadu_si512(p + i); }

L1_AVX512_INLINE void store(std::int32_t* p, int i, __m512i v) { _mm512_storeu_si512(p + i, v); }

L1_AVX512_INLINE __m512i reduce32(__m512i a) {
  const __m512i t = _mm512_srai_epi32(_mm512_add_epi32(a, _mm512_set1_epi32(1 << 22)), 23);
  return _mm512_sub_epi32(a, _mm512_mullo_epi32(t, _mm512_set1_epi32(kQ)));
}

L1_AVX512_INLINE __m512i caddq(__m512i a) {
  return _mm512_add_epi32(a, _mm512_and_si512(_mm512_srai_epi32(a, 31), _mm512_set1_epi32(kQ)));
}

// decompose() of rounding.h: returns r1 (still 0..16, not folded), sets r0.
L1_AVX512_INLINE __m512i decompose(__m512i r, __m512i& r0) {
  // The first step divides r + γ2 - 1 by 512 exactly. The multiply by 65601 with a shift by 26
  // then divides by 1023, giving r1 = ⌊(r + γ2 - 1) / 2γ2⌋ in 0..16. Logical shifts match the
  // scalar arithmetic ones because r >= 0.
  const __m512i u = _mm512_srli_epi32(_mm512_add_epi32(r, _mm512_set1_epi32(kGamma2 - 1)), 9);
  const __m512i r1 = _mm512_srli_epi32(_mm512_mullo_epi32(u, _mm512_set1_epi32(65601)), 26);
  r0 = _mm512_sub_epi32(_mm512_sub_epi32(r, _mm512_mullo_epi32(r1, _mm512_set1_epi32(2 * kGamma2))),
                        _mm512_srli_epi32(r1, 4));
  return r1;
}

L1_AVX512_INLINE __m512i fold(__m512i r1) { return _mm512_and_si512(r1, _mm512_set1_epi32(15)); }

// UseHint on 16 lanes: r1 moved by +1 where r0 > 0, else -1, where h = 1.
L1_AVX512_INLINE __m512i use_hint16(__m512i h, __m512i w) {
  __m512i r0;
  const __m512i r1 = decompose(w, r0);
  // hinted marks lanes whose h is nonzero, and up marks lanes with r0 > 0. The first masked op
  // writes r1 - 1 on every hinted lane. The second overwrites the lanes that are both hinted and
  // up with r1 + 1. All other lanes keep r1.
  const __mmask16 hinted = _mm512_test_epi32_mask(h, h);
  const __mmask16 up = _mm512_cmpgt_epi32_mask(r0, _mm512_setzero_si512());
  __m512i moved = _mm512_mask_sub_epi32(r1, hinted, r1, _mm512_set1_epi32(1));
  moved = _mm512_mask_add_epi32(moved, hinted & up, r1, _mm512_set1_epi32(1));
  // Folding after the step wraps mod 16 like the scalar & 15. A folded 0 stepping down gives 15,
  // and so does the unfolded 16 stepping down.
  return fold(moved);
}

// Sixteen values below 16 into eight bytes, low half-byte first.
L1_AVX512_INLINE void pack4(std::uint8_t* out, __m512i v) {
  // Shifting each 64-bit pair right by 28 puts the upper lane's value at bits 4..7 beside the
  // lower lane's. The truncating conversion then keeps one byte per pair. For example, lanes
  // holding 3 and 10 become the byte 0xA3.
  const __m512i pairs = _mm512_or_si512(v, _mm512_srli_epi64(v, 28));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm512_cvtepi64_epi8(pairs));
}

}  // namespace

L1_AVX512 void add_avx512(std::int32_t a[kN], const std::int32_t b[kN]) {
  for (int i = 0; i < kN; i += 16) store(a, i, _mm512_add_epi32(load(a, i), load(b, i)));
}

L1_AVX512 void sub_avx512(std::int32_t a[kN], const std::int32_t b[kN]) {
  for (int i = 0; i < kN; i += 16) store(a, i, _mm512_sub_epi32(load(a, i), load(b, i)));
}

L1_AVX512 void reduce_avx512(std::int32_t a[kN]) {
  for (int i = 0; i < kN; i += 16) store(a, i, reduce32(load(a, i)));
}

L1_AVX512 void caddq_avx512(std::int32_t a[kN]) {
  for (int i = 0; i < kN; i += 16) store(a, i, caddq(load(a, i)));
}

L1_AVX512 void freeze_avx512(std::int32_t a[kN]) {
  for (int i = 0; i < kN; i += 16) store(a, i, caddq(reduce32(load(a, i))));
}

L1_AVX512 bool exceeds_norm_avx512(const std::int32_t a[kN], std::int32_t bound) {
  const __m512i limit = _mm512_set1_epi32(bound - 1);
  // Each compare yields a 16-bit mask. All sixteen masks are ORed before the final test, so the
  // loop has no early exit.
  __mmask16 over = 0;
  for (int i = 0; i < kN; i += 16) {
    over |= _mm512_cmpgt_epi32_mask(_mm512_abs_epi32(load(a, i)), limit);
  }
  return over != 0;
}

L1_AVX512 void power2round_avx512(std::int32_t t1[kN], std::int32_t t0[kN], const std::int32_t t[kN]) {
  // Adding 2^12 - 1 before the arithmetic shift by 13 puts r0 in (-2^12, 2^12]. For example r =
  // 4096 gives r1 = 0 and r0 = 4096, while r = 4097 gives r1 = 1 and r0 = -4095.
  const __m512i half = _mm512_set1_epi32((1 << (kD - 1)) - 1);
  for (int i = 0; i < kN; i += 16) {
    // Each block is loaded before either store, which lets t0 be the same array as t.
    const __m512i r = load(t, i);
    const __m512i r1 = _mm512_srai_epi32(_mm512_add_epi32(r, half), kD);
    store(t0, i, _mm512_sub_epi32(r, _mm512_slli_epi32(r1, kD)));
    store(t1, i, r1);
  }
}

L1_AVX512 void high_bits_avx512(std::int32_t w1[kN], const std::int32_t w[kN]) {
  for (int i = 0; i < kN; i += 16) {
    __m512i r0;
    // decompose must be given r0, but only the folded r1 is kept.
    store(w1, i, fold(decompose(load(w, i), r0)));
  }
}

L1_AVX512 bool low_bits_exceed_avx512(const std::int32_t w[kN], std::int32_t bound) {
  const __m512i limit = _mm512_set1_epi32(bound - 1);
  __mmask16 over = 0;
  for (int i = 0; i < kN; i += 16) {
    __m512i r0;
    // Only r0 is used here; the returned r1 is dropped.
    decompose(load(w, i), r0);
    over |= _mm512_cmpgt_epi32_mask(_mm512_abs_epi32(r0), limit);
  }
  return over != 0;
}

L1_AVX512 int make_hint_avx512(std::int32_t h[kN], const std::int32_t r[kN],
                               const std::int32_t r_plus_z[kN]) {
  int ones = 0;
  for (int i = 0; i < kN; i += 16) {
    __m512i lo;
    // lo receives r0 from both calls and is never read. Only the folded high parts are compared.
    const __m512i a = fold(decompose(load(r, i), lo));
    const __m512i b = fold(decompose(load(r_plus_z, i), lo));
    const __mmask16 differ = _mm512_cmpneq_epi32_mask(a, b);
    // maskz writes 1 where the high parts differ and 0 elsewhere. popcount counts the same mask,
    // so the returned total equals the ones stored.
    store(h, i, _mm512_maskz_set1_epi32(differ, 1));
    ones += __builtin_popcount(differ);
  }
  return ones;
}

L1_AVX512 void use_hint_avx512(std::int32_t w1[kN], const std::int32_t h[kN], const std::int32_t w[kN]) {
  for (int i = 0; i < kN; i += 16) store(w1, i, use_hint16(load(h, i), load(w, i)));
}

// out advances 8 bytes per 16 coefficients, filling the kN / 2 = 128 bytes of one w1 polynomial.
L1_AVX512 void high_bits_pack_avx512(std::uint8_t out[kN / 2], const std::int32_t w[kN]) {
  for (int i = 0; i < kN; i += 16) {
    __m512i r0;
    pack4(out + i / 2, fold(decompose(load(w, i), r0)));
  }
}

L1_AVX512 void use_hint_pack_avx512(std::uint8_t out[kN / 2], const std::int32_t h[kN],
                                    const std::int32_t w[kN]) {
  for (int i = 0; i < kN; i += 16) pack4(out + i / 2, use_hint16(load(h, i), load(w, i)));
}

}  // namespace l1::crypto::mldsa

#endif  // __x86_64__
