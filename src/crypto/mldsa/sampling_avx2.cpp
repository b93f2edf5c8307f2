// RejNTTPoly's candidate parsing with AVX2, eight candidates per step (the
// data is public: it expands ρ, so a table indexed by the acceptance mask
// may pack the kept coefficients together), and SampleInBall's bit masks.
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

// SampleInBall's draws with the two 256-bit masks held in registers: the
// one-hot vectors of i and j select words and bits, and the bits of c_j come
// out through vptest, so neither an address nor a branch depends on j.
L1_AVX2 std::size_t sample_in_ball_avx2(std::uint64_t nonzero[4], std::uint64_t negative[4],
                                        std::uint64_t& signs, int& i, const std::uint8_t* block,
                                        std::size_t pos, std::size_t rate) {
  __m256i nz = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(nonzero));
  __m256i neg = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(negative));
  const __m256i words = _mm256_setr_epi64x(0, 1, 2, 3);
  const __m256i one = _mm256_set1_epi64x(1);
  const auto one_hot = [&](std::uint32_t p) L1_AVX2 {
    const __m256i bit = _mm256_sllv_epi64(one, _mm256_set1_epi64x(p & 63));
    return _mm256_and_si256(bit, _mm256_cmpeq_epi64(words, _mm256_set1_epi64x(p >> 6)));
  };
  for (; pos < rate && i < kN; ++pos) {
    const std::uint32_t j = block[pos];
    if (j > static_cast<std::uint32_t>(i)) continue;
    const __m256i j_bit = one_hot(j);
    const __m256i i_bit = one_hot(static_cast<std::uint32_t>(i));
    const __m256i nz_j = _mm256_set1_epi64x(-static_cast<std::int64_t>(!_mm256_testz_si256(nz, j_bit)));
    const __m256i neg_j = _mm256_set1_epi64x(-static_cast<std::int64_t>(!_mm256_testz_si256(neg, j_bit)));
    nz = _mm256_or_si256(_mm256_andnot_si256(i_bit, nz), _mm256_and_si256(i_bit, nz_j));
    neg = _mm256_or_si256(_mm256_andnot_si256(i_bit, neg), _mm256_and_si256(i_bit, neg_j));
    const __m256i sign = _mm256_set1_epi64x(-static_cast<std::int64_t>(signs & 1));
    signs >>= 1;
    nz = _mm256_or_si256(nz, j_bit);
    neg = _mm256_or_si256(_mm256_andnot_si256(j_bit, neg), _mm256_and_si256(j_bit, sign));
    ++i;
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(nonzero), nz);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(negative), neg);
  return pos;
}

// c_p = nz_p - 2 neg_p, eight coefficients per step.
L1_AVX2 void ball_coeffs_avx2(std::int32_t c[kN], const std::uint64_t nonzero[4],
                              const std::uint64_t negative[4]) {
  const __m256i bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  const auto lanes = [&](const std::uint64_t* m, int p) L1_AVX2 {
    const auto byte = static_cast<std::int32_t>((m[p >> 6] >> (p & 63)) & 0xFF);
    const __m256i b = _mm256_and_si256(_mm256_set1_epi32(byte), bits);
    return _mm256_cmpeq_epi32(b, bits);  // all ones where set
  };
  for (int p = 0; p < kN; p += 8) {
    const __m256i v = _mm256_add_epi32(_mm256_sub_epi32(_mm256_setzero_si256(), lanes(nonzero, p)),
                                       _mm256_add_epi32(lanes(negative, p), lanes(negative, p)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(c + p), v);
  }
}

}  // namespace l1::crypto::mldsa

#endif  // __x86_64__
