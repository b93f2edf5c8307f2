// RejNTTPoly's candidate parsing with AVX2, eight candidates per step. The
// data is public (it expands ρ), so a table indexed by the acceptance mask
// may pack the kept coefficients together.
#if defined(__x86_64__)

#include <immintrin.h>

#include <array>

#include "crypto/mldsa/sampling.h"

#define L1_AVX2 __attribute__((target("avx2")))

namespace l1::crypto::mldsa {
namespace {

// kPack[m] lists the lanes whose bit is set in m, in order.
constexpr std::array<std::array<std::uint8_t, 8>, 256> make_pack_table() {
  std::array<std::array<std::uint8_t, 8>, 256> t{};
  for (int m = 0; m < 256; ++m) {
    int k = 0;
    for (int lane = 0; lane < 8; ++lane) {
      if ((m >> lane) & 1) t[m][k++] = static_cast<std::uint8_t>(lane);
    }
  }
  return t;
}

alignas(8) constexpr auto kPack = make_pack_table();

}  // namespace

L1_AVX2 int rej_ntt_coeffs_avx2(std::int32_t a[kN], int ctr, const std::uint8_t* buf,
                                std::size_t len, std::size_t& pos) {
  // Candidates 0-3 come from bytes 0-11 (low half), 4-7 from bytes 12-23,
  // which the dword permutation moves to the start of the high half.
  const __m256i halves = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,
                                          0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m256i low23 = _mm256_set1_epi32(0x7FFFFF);
  const __m256i q = _mm256_set1_epi32(kQ);
  // The last eight candidates of a buffer are read from a load that ends
  // with the buffer: the same layout moved two dwords up.
  const __m256i tail_halves = _mm256_setr_epi32(2, 3, 4, 5, 5, 6, 7, 7);
  while (ctr <= kN - 8 && pos + 24 <= len) {
    const bool tail = pos + 32 > len;
    if (tail && pos < 8) break;
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buf + pos - (tail ? 8 : 0)));
    v = _mm256_permutevar8x32_epi32(v, tail ? tail_halves : halves);
    v = _mm256_and_si256(_mm256_shuffle_epi8(v, spread), low23);
    const __m256i below_q = _mm256_cmpgt_epi32(q, v);
    const auto m = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(below_q)));
    const __m256i order = _mm256_cvtepu8_epi32(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPack[m].data())));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + ctr),
                        _mm256_permutevar8x32_epi32(v, order));
    ctr += __builtin_popcount(m);
    pos += 24;
  }
  return ctr;
}

}  // namespace l1::crypto::mldsa

#endif  // __x86_64__
