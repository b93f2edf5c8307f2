// Rejection sampling with AVX-512: sixteen candidates per step, the kept
// ones packed together by vpcompressd, whose timing does not depend on the
// mask. Only the running count moves with the data, as in the portable code.
#if defined(__x86_64__)

// GCC 12 flags the deliberately undefined pass-through operand inside its
// own AVX-512 intrinsics once they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include <array>

#include "crypto/mldsa/sampling.h"

#define L1_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,bmi2")))

namespace l1::crypto::mldsa {

// Candidate i takes bytes 3i, 3i+1 and 3i+2 of a step of up to 48 bytes;
// the top byte of its lane is zeroed by the byte permutation's mask. The
// data is public, so near the end of the polynomial the kept lanes are cut
// to the ones that still fit (pdep keeps the lowest of them), and the
// buffer is parsed to its end.
L1_AVX512 int rej_ntt_coeffs_avx512(std::int32_t a[kN], int ctr, const std::uint8_t* buf,
                                    std::size_t len, std::size_t& pos) {
  alignas(64) static constexpr auto kSpread = [] {
    std::array<std::uint8_t, 64> s{};
    for (int i = 0; i < 16; ++i) {
      for (int j = 0; j < 3; ++j) s[4 * i + j] = static_cast<std::uint8_t>(3 * i + j);
    }
    return s;
  }();
  const __m512i spread = _mm512_load_si512(kSpread.data());
  const __m512i low23 = _mm512_set1_epi32(0x7FFFFF);
  const __m512i q = _mm512_set1_epi32(kQ);
  constexpr __mmask64 kThreeOfFour = 0x7777777777777777ull;
  std::size_t at = pos;  // kept in a register, not written through each step
  while (ctr < kN && at + 3 <= len) {
    const std::size_t lanes = at + 48 <= len ? 16 : (len - at) / 3;
    const __m512i bytes = _mm512_maskz_loadu_epi8((__mmask64{1} << (3 * lanes)) - 1, buf + at);
    const __m512i v = _mm512_and_si512(_mm512_maskz_permutexvar_epi8(kThreeOfFour, spread, bytes), low23);
    const auto in_buffer = static_cast<__mmask16>((1u << lanes) - 1);
    const __mmask16 keep = _mm512_mask_cmplt_epi32_mask(in_buffer, v, q);
    at += 3 * lanes;
    if (ctr <= kN - 16) {
      _mm512_storeu_si512(a + ctr, _mm512_maskz_compress_epi32(keep, v));
      ctr += __builtin_popcount(keep);
      continue;
    }
    const auto fits = static_cast<__mmask16>(_pdep_u32((1u << (kN - ctr)) - 1, keep));
    const int kept = __builtin_popcount(fits);
    _mm512_mask_storeu_epi32(a + ctr, static_cast<__mmask16>((1u << kept) - 1),
                             _mm512_maskz_compress_epi32(fits, v));
    ctr += kept;
  }
  pos = at;
  return ctr;
}

// Half-bytes, low one first, become lanes; those below 9 are kept as η - b.
L1_AVX512 int bounded_coeffs_avx512(std::int32_t a[kN], int ctr, const std::uint8_t* buf,
                                    std::size_t len, std::size_t& pos) {
  const __m128i low4 = _mm_set1_epi8(15);
  const __m512i nine = _mm512_set1_epi32(9);
  const __m512i eta = _mm512_set1_epi32(kEta);
  while (ctr <= kN - 16 && pos + 8 <= len) {
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(buf + pos));
    const __m128i nibbles =
        _mm_unpacklo_epi8(_mm_and_si128(b, low4), _mm_and_si128(_mm_srli_epi16(b, 4), low4));
    const __m512i v = _mm512_cvtepu8_epi32(nibbles);
    const __mmask16 keep = _mm512_cmplt_epi32_mask(v, nine);
    _mm512_storeu_si512(a + ctr, _mm512_maskz_compress_epi32(keep, _mm512_sub_epi32(eta, v)));
    ctr += __builtin_popcount(keep);
    pos += 8;
  }
  return ctr;
}

}  // namespace l1::crypto::mldsa

#endif  // __x86_64__
