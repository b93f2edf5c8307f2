// Keccak-f[1600] with the AVX-512 instructions: vpternlogq does a three-way
// xor or a whole chi step in one go, and vprolq rotates without the
// shift-shift-or of AVX2. One round body serves three register widths:
// 512 bits for eight interleaved states, 256 bits for four, and 128 bits for
// a single state (one lane per register).
#include "crypto/keccak/f1600_impl.h"
#include "crypto/keccak/f1600_x4_transpose.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace l1::crypto::keccak {
namespace {

#define KECCAK_AVX512 __attribute__((target("avx512f,avx512vl"), always_inline)) inline

// Truth-table immediates of vpternlogq for (a, b, c).
constexpr int kXor3 = 0x96;  // a ^ b ^ c
constexpr int kChi = 0xd2;   // a ^ (~b & c)

KECCAK_AVX512 __m512i vxor(__m512i a, __m512i b) { return _mm512_xor_si512(a, b); }
KECCAK_AVX512 __m256i vxor(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }
KECCAK_AVX512 __m128i vxor(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }

template <int imm>
KECCAK_AVX512 __m512i tern(__m512i a, __m512i b, __m512i c) {
  return _mm512_ternarylogic_epi64(a, b, c, imm);
}
template <int imm>
KECCAK_AVX512 __m256i tern(__m256i a, __m256i b, __m256i c) {
  return _mm256_ternarylogic_epi64(a, b, c, imm);
}
template <int imm>
KECCAK_AVX512 __m128i tern(__m128i a, __m128i b, __m128i c) {
  return _mm_ternarylogic_epi64(a, b, c, imm);
}

template <int n>
KECCAK_AVX512 __m512i rol(__m512i a) {
  // The unmasked form trips GCC 12's uninitialised-value warning.
  return _mm512_mask_rol_epi64(a, 0xff, a, n);
}
template <int n>
KECCAK_AVX512 __m256i rol(__m256i a) {
  return _mm256_rol_epi64(a, n);
}
template <int n>
KECCAK_AVX512 __m128i rol(__m128i a) {
  return _mm_rol_epi64(a, n);
}

// The round constant where the round adds it: in every element of the
// four-way form, in the only used element of the single-state form.
template <class V>
KECCAK_AVX512 V round_constant(int r);
template <>
KECCAK_AVX512 __m512i round_constant<__m512i>(int r) {
  return _mm512_set1_epi64(static_cast<long long>(kRoundConstants[r]));
}
template <>
KECCAK_AVX512 __m256i round_constant<__m256i>(int r) {
  return _mm256_set1_epi64x(static_cast<long long>(kRoundConstants[r]));
}
template <>
KECCAK_AVX512 __m128i round_constant<__m128i>(int r) {
  return _mm_cvtsi64_si128(static_cast<long long>(kRoundConstants[r]));
}

template <class V>
KECCAK_AVX512 V xor5(V a, V b, V c, V d, V e) {
  return tern<kXor3>(tern<kXor3>(a, b, c), d, e);
}

// Theta's D[x] = C[x-1] ^ rol(C[x+1], 1), kept as its two terms: one
// vpternlogq then adds both to a lane, which saves the xor forming D.
template <class V>
struct ThetaD {
  V c;    // C[x-1]
  V rot;  // rol(C[x+1], 1)
};

template <class V>
KECCAK_AVX512 V theta(V a, ThetaD<V> d) {
  return tern<kXor3>(a, d.c, d.rot);
}

template <int n, class V>
KECCAK_AVX512 V rho(V a, ThetaD<V> d) {
  return rol<n>(theta(a, d));
}

template <class V>
KECCAK_AVX512 void chi_row(V* e, V b0, V b1, V b2, V b3, V b4) {
  e[0] = tern<kChi>(b0, b1, b2);
  e[1] = tern<kChi>(b1, b2, b3);
  e[2] = tern<kChi>(b2, b3, b4);
  e[3] = tern<kChi>(b3, b4, b0);
  e[4] = tern<kChi>(b4, b0, b1);
}

// Same round as the portable one, lane for lane.
template <class V>
KECCAK_AVX512 void round(const V* a, V* e, V rc) {
  const V c0 = xor5(a[0], a[5], a[10], a[15], a[20]);
  const V c1 = xor5(a[1], a[6], a[11], a[16], a[21]);
  const V c2 = xor5(a[2], a[7], a[12], a[17], a[22]);
  const V c3 = xor5(a[3], a[8], a[13], a[18], a[23]);
  const V c4 = xor5(a[4], a[9], a[14], a[19], a[24]);
  const ThetaD<V> d0{c4, rol<1>(c1)};
  const ThetaD<V> d1{c0, rol<1>(c2)};
  const ThetaD<V> d2{c1, rol<1>(c3)};
  const ThetaD<V> d3{c2, rol<1>(c4)};
  const ThetaD<V> d4{c3, rol<1>(c0)};

  chi_row(e + 0, theta(a[0], d0), rho<44>(a[6], d1), rho<43>(a[12], d2), rho<21>(a[18], d3),
          rho<14>(a[24], d4));
  e[0] = vxor(e[0], rc);
  chi_row(e + 5, rho<28>(a[3], d3), rho<20>(a[9], d4), rho<3>(a[10], d0), rho<45>(a[16], d1),
          rho<61>(a[22], d2));
  chi_row(e + 10, rho<1>(a[1], d1), rho<6>(a[7], d2), rho<25>(a[13], d3), rho<8>(a[19], d4),
          rho<18>(a[20], d0));
  chi_row(e + 15, rho<27>(a[4], d4), rho<36>(a[5], d0), rho<10>(a[11], d1), rho<15>(a[17], d2),
          rho<56>(a[23], d3));
  chi_row(e + 20, rho<62>(a[2], d2), rho<55>(a[8], d3), rho<39>(a[14], d4), rho<41>(a[15], d0),
          rho<2>(a[21], d1));
}

template <class V>
KECCAK_AVX512 void permute(V* a) {
  V e[25];
  for (int r = 0; r < kRounds; r += 2) {
    round(a, e, round_constant<V>(r));
    round(e, a, round_constant<V>(r + 1));
  }
}

#undef KECCAK_AVX512

}  // namespace

__attribute__((target("avx512f,avx512vl"))) void f1600_x8_avx512(LanesX8& lanes) {
  __m512i a[25];
  for (int i = 0; i < 25; ++i) a[i] = _mm512_loadu_si512(lanes[i]);
  permute(a);
  for (int i = 0; i < 25; ++i) _mm512_storeu_si512(lanes[i], a[i]);
}

namespace {

// The masked forms with a full mask: GCC 12 warns on the unmasked ones.
__attribute__((target("avx512f"), always_inline)) inline __m512i unpacklo(__m512i a, __m512i b) {
  return _mm512_mask_unpacklo_epi64(a, 0xff, a, b);
}
__attribute__((target("avx512f"), always_inline)) inline __m512i unpackhi(__m512i a, __m512i b) {
  return _mm512_mask_unpackhi_epi64(a, 0xff, a, b);
}
template <int imm>
__attribute__((target("avx512f"), always_inline)) inline __m512i quarters(__m512i a, __m512i b) {
  return _mm512_mask_shuffle_i64x2(a, 0xff, a, b, imm);
}

// Lane i + j of the eight states, or zeros past the n rows wanted.
__attribute__((target("avx512f"), always_inline)) inline __m512i row(const LanesX8& lanes,
                                                                    std::size_t i, std::size_t j,
                                                                    std::size_t n) {
  return j < n ? _mm512_loadu_si512(lanes[i + j]) : _mm512_setzero_si512();
}

}  // namespace

// 8x8 transposes of 64-bit words: pairs of rows interleaved, then 128-bit
// quarters gathered twice; a last partial group is padded with zero rows
// and stored under a mask. Written out so that GCC keeps every value in a
// register.
__attribute__((target("avx512f"))) void deinterleave_x8_avx512(const LanesX8& lanes,
                                                               std::size_t nwords,
                                                               std::uint8_t* const out[8]) {
  for (std::size_t i = 0; i < nwords; i += 8) {
    const std::size_t n = nwords - i < 8 ? nwords - i : 8;
    const __m512i r0 = row(lanes, i, 0, n), r1 = row(lanes, i, 1, n);
    const __m512i r2 = row(lanes, i, 2, n), r3 = row(lanes, i, 3, n);
    const __m512i r4 = row(lanes, i, 4, n), r5 = row(lanes, i, 5, n);
    const __m512i r6 = row(lanes, i, 6, n), r7 = row(lanes, i, 7, n);
    // t01e: rows 0, 1 of the even columns; t01o: of the odd ones; ...
    const __m512i t01e = unpacklo(r0, r1), t01o = unpackhi(r0, r1);
    const __m512i t23e = unpacklo(r2, r3), t23o = unpackhi(r2, r3);
    const __m512i t45e = unpacklo(r4, r5), t45o = unpackhi(r4, r5);
    const __m512i t67e = unpacklo(r6, r7), t67o = unpackhi(r6, r7);
    // u04: rows 0-3 of columns 0 and 4; v04: rows 4-7; ...
    const __m512i u04 = quarters<0x88>(t01e, t23e), u26 = quarters<0xdd>(t01e, t23e);
    const __m512i u15 = quarters<0x88>(t01o, t23o), u37 = quarters<0xdd>(t01o, t23o);
    const __m512i v04 = quarters<0x88>(t45e, t67e), v26 = quarters<0xdd>(t45e, t67e);
    const __m512i v15 = quarters<0x88>(t45o, t67o), v37 = quarters<0xdd>(t45o, t67o);
    const __mmask8 m = static_cast<__mmask8>((1u << n) - 1);
    _mm512_mask_storeu_epi64(out[0] + 8 * i, m, quarters<0x88>(u04, v04));
    _mm512_mask_storeu_epi64(out[4] + 8 * i, m, quarters<0xdd>(u04, v04));
    _mm512_mask_storeu_epi64(out[2] + 8 * i, m, quarters<0x88>(u26, v26));
    _mm512_mask_storeu_epi64(out[6] + 8 * i, m, quarters<0xdd>(u26, v26));
    _mm512_mask_storeu_epi64(out[1] + 8 * i, m, quarters<0x88>(u15, v15));
    _mm512_mask_storeu_epi64(out[5] + 8 * i, m, quarters<0xdd>(u15, v15));
    _mm512_mask_storeu_epi64(out[3] + 8 * i, m, quarters<0x88>(u37, v37));
    _mm512_mask_storeu_epi64(out[7] + 8 * i, m, quarters<0xdd>(u37, v37));
  }
}

__attribute__((target("avx512f,avx512vl"))) void f1600_x4_avx512(std::uint64_t* lanes,
                                                                 std::size_t stride) {
  __m256i a[25];
  for (int i = 0; i < 25; ++i) {
    a[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + i * stride));
  }
  permute(a);
  for (int i = 0; i < 25; ++i) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + i * stride), a[i]);
  }
}

__attribute__((target("avx512f,avx512vl"))) void f1600_x4_states_avx512(State (&states)[4]) {
  __m256i a[25];
  load_interleaved(states, a);
  permute(a);
  store_interleaved(a, states);
}

__attribute__((target("avx512f,avx512vl"))) void f1600_avx512(State& state) {
  __m128i a[25];
  for (int i = 0; i < 25; ++i) a[i] = _mm_cvtsi64_si128(static_cast<long long>(state[i]));
  permute(a);
  for (int i = 0; i < 25; ++i) state[i] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(a[i]));
}

}  // namespace l1::crypto::keccak

#endif
