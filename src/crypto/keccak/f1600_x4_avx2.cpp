// Four Keccak-f[1600] permutations side by side in the 64-bit lanes of AVX2
// registers: register i holds lane i of the four states.
#include "crypto/keccak/f1600_impl.h"
#include "crypto/keccak/f1600_x4_transpose.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstring>

namespace l1::crypto::keccak {
namespace {

// Forced inlining under the avx2 target lets these helpers compile into the target-attributed
// kernels below.
#define KECCAK_AVX2 __attribute__((target("avx2"), always_inline)) inline

using V = __m256i;

KECCAK_AVX2 V xor5(V a, V b, V c, V d, V e) {
  // Pairing a^b with c^d lets those two xors run in parallel, making the chain three steps deep
  // instead of four.
  return _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(c, d)), e);
}

// Rotations by whole bytes are a single byte shuffle.
template <int n>
KECCAK_AVX2 V rotl(V x) {
  if constexpr (n == 8) {
    // Rotating a 64-bit element left by 8 moves byte j to byte j+1, so output byte 0 takes input
    // byte 7. The shuffle indexes within each 128-bit half, hence 8-15 for the second element and
    // the repeat for the upper half.
    const V k = _mm256_setr_epi8(7, 0, 1, 2, 3, 4, 5, 6, 15, 8, 9, 10, 11, 12, 13, 14, 7, 0, 1, 2,
                                 3, 4, 5, 6, 15, 8, 9, 10, 11, 12, 13, 14);
    return _mm256_shuffle_epi8(x, k);
  } else if constexpr (n == 56) {
    // A left rotation by 56 is a right rotation by 8: output byte j takes input byte j+1, with 7
    // wrapping to 0.
    const V k = _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8, 1, 2, 3, 4,
                                 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8);
    return _mm256_shuffle_epi8(x, k);
  } else {
    // Every other count used here lies in 1..63 and needs two shifts and an or.
    return _mm256_or_si256(_mm256_slli_epi64(x, n), _mm256_srli_epi64(x, 64 - n));
  }
}

template <int n>
KECCAK_AVX2 V rho(V a, V d) {
  return rotl<n>(_mm256_xor_si256(a, d));
}

KECCAK_AVX2 void chi_row(V* e, V b0, V b1, V b2, V b3, V b4) {
  // andnot(x, y) computes ~x & y, so its first argument is the complemented one, matching b0 ^
  // (~b1 & b2).
  e[0] = _mm256_xor_si256(b0, _mm256_andnot_si256(b1, b2));
  e[1] = _mm256_xor_si256(b1, _mm256_andnot_si256(b2, b3));
  e[2] = _mm256_xor_si256(b2, _mm256_andnot_si256(b3, b4));
  e[3] = _mm256_xor_si256(b3, _mm256_andnot_si256(b4, b0));
  e[4] = _mm256_xor_si256(b4, _mm256_andnot_si256(b0, b1));
}

// Same round as the portable one, lane for lane.
KECCAK_AVX2 void round(const V* a, V* e, std::uint64_t rc) {
  const V c0 = xor5(a[0], a[5], a[10], a[15], a[20]);
  const V c1 = xor5(a[1], a[6], a[11], a[16], a[21]);
  const V c2 = xor5(a[2], a[7], a[12], a[17], a[22]);
  const V c3 = xor5(a[3], a[8], a[13], a[18], a[23]);
  const V c4 = xor5(a[4], a[9], a[14], a[19], a[24]);
  const V d0 = _mm256_xor_si256(c4, rotl<1>(c1));
  const V d1 = _mm256_xor_si256(c0, rotl<1>(c2));
  const V d2 = _mm256_xor_si256(c1, rotl<1>(c3));
  const V d3 = _mm256_xor_si256(c2, rotl<1>(c4));
  const V d4 = _mm256_xor_si256(c3, rotl<1>(c0));

  chi_row(e + 0, _mm256_xor_si256(a[0], d0), rho<44>(a[6], d1), rho<43>(a[12], d2),
          rho<21>(a[18], d3), rho<14>(a[24], d4));
  // The constant is broadcast, so each of the four states gets it in lane 0.
  e[0] = _mm256_xor_si256(e[0], _mm256_set1_epi64x(static_cast<long long>(rc)));
  chi_row(e + 5, rho<28>(a[3], d3), rho<20>(a[9], d4), rho<3>(a[10], d0), rho<45>(a[16], d1),
          rho<61>(a[22], d2));
  chi_row(e + 10, rho<1>(a[1], d1), rho<6>(a[7], d2), rho<25>(a[13], d3), rho<8>(a[19], d4),
          rho<18>(a[20], d0));
  chi_row(e + 15, rho<27>(a[4], d4), rho<36>(a[5], d0), rho<10>(a[11], d1), rho<15>(a[17], d2),
          rho<56>(a[23], d3));
  chi_row(e + 20, rho<62>(a[2], d2), rho<55>(a[8], d3), rho<39>(a[14], d4), rho<41>(a[15], d0),
          rho<2>(a[21], d1));
}

KECCAK_AVX2 void permute(V* a) {
  V e[25];
  // Rounds go from a to e and back in pairs, so the result is in a again after the 24 rounds; this
  // needs an even round count.
  for (int r = 0; r < kRounds; r += 2) {
    round(a, e, kRoundConstants[r]);
    round(e, a, kRoundConstants[r + 1]);
  }
}

#undef KECCAK_AVX2

}  // namespace

__attribute__((target("avx2"))) void f1600_x4_avx2(std::uint64_t* lanes, std::size_t stride) {
  V a[25];
  for (int i = 0; i < 25; ++i) {
    // Lane i of states 0-3 is four contiguous words at lanes + i*stride; unaligned loads allow any
    // placement.
    a[i] = _mm256_loadu_si256(reinterpret_cast<const V*>(lanes + i * stride));
  }
  permute(a);
  for (int i = 0; i < 25; ++i) _mm256_storeu_si256(reinterpret_cast<V*>(lanes + i * stride), a[i]);
}

// Whole groups of four lanes by 4x4 transposes, the rest word by word.
__attribute__((target("avx2"))) void deinterleave_x4_avx2(const LanesX4& lanes, std::size_t nwords,
                                                          std::uint8_t* const out[4]) {
  std::size_t i = 0;
  // Each group takes lanes i..i+3 of all four states. After the transpose, row k holds those four
  // lanes of state k, stored as 32 bytes at out[k] + 8i.
  for (; i + 4 <= nwords; i += 4) {
    V r0 = _mm256_loadu_si256(reinterpret_cast<const V*>(lanes[i + 0]));
    V r1 = _mm256_loadu_si256(reinterpret_cast<const V*>(lanes[i + 1]));
    V r2 = _mm256_loadu_si256(reinterpret_cast<const V*>(lanes[i + 2]));
    V r3 = _mm256_loadu_si256(reinterpret_cast<const V*>(lanes[i + 3]));
    transpose4x4(r0, r1, r2, r3);
    _mm256_storeu_si256(reinterpret_cast<V*>(out[0] + 8 * i), r0);
    _mm256_storeu_si256(reinterpret_cast<V*>(out[1] + 8 * i), r1);
    _mm256_storeu_si256(reinterpret_cast<V*>(out[2] + 8 * i), r2);
    _mm256_storeu_si256(reinterpret_cast<V*>(out[3] + 8 * i), r3);
  }
  // Handles the leftover lanes: with nwords 17, the groups cover lanes 0-15 and lane 16 is copied
  // for each state.
  for (; i < nwords; ++i)
    for (int k = 0; k < 4; ++k) std::memcpy(out[k] + 8 * i, &lanes[i][k], 8);
}

__attribute__((target("avx2"))) void f1600_x4_states_avx2(State (&states)[4]) {
  V a[25];
  // The separate states are transposed into interleaved registers, and back again after the
  // permutation.
  load_interleaved(states, a);
  permute(a);
  store_interleaved(a, states);
}

}  // namespace l1::crypto::keccak

#endif
