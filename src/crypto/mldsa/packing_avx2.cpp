// AVX2 BitUnpack: eight coefficients of kBits bits (kBits bytes) per step.
// Coefficients 0-3 are gathered from the first 16 bytes and 4-7 from 16
// bytes starting where coefficient 4 does, then shifted and masked per lane.
#if defined(__x86_64__)

#include <immintrin.h>

#include <array>

#include "crypto/mldsa/packing_avx2.h"

#define L1_AVX2 __attribute__((target("avx2")))

namespace l1::crypto::mldsa {
namespace {

template <int kBits>
struct Layout {
  static constexpr int byte(int i) { return i * kBits / 8; }
  static constexpr int kHigh = byte(4);  // where the second load starts
  // Per lane: the four bytes that hold the coefficient, relative to its load.
  static constexpr std::array<std::int8_t, 32> shuffle() {
    std::array<std::int8_t, 32> s{};
    for (int i = 0; i < 8; ++i) {
      const int base = i < 4 ? 0 : kHigh;
      for (int j = 0; j < 4; ++j) s[4 * i + j] = static_cast<std::int8_t>(byte(i) - base + j);
    }
    return s;
  }
  static constexpr std::array<std::int32_t, 8> shifts() {
    std::array<std::int32_t, 8> s{};
    for (int i = 0; i < 8; ++i) s[i] = i * kBits % 8;
    return s;
  }
  static_assert(byte(3) + 4 <= 16 && byte(7) - kHigh + 4 <= 16, "lanes fit their loads");
};

// Unpacks steps while both 16-byte loads stay inside the kBits * 32 bytes of
// the polynomial; value = offset - field (kNegate) or the field itself.
template <int kBits, bool kNegate>
L1_AVX2 int unpack(std::int32_t* a, const std::uint8_t* in, std::int32_t offset) {
  using L = Layout<kBits>;
  alignas(32) static constexpr auto kShuffle = L::shuffle();
  alignas(32) static constexpr auto kShifts = L::shifts();
  const __m256i shuffle = _mm256_load_si256(reinterpret_cast<const __m256i*>(kShuffle.data()));
  const __m256i shifts = _mm256_load_si256(reinterpret_cast<const __m256i*>(kShifts.data()));
  const __m256i mask = _mm256_set1_epi32((1 << kBits) - 1);
  const __m256i base = _mm256_set1_epi32(offset);
  constexpr int kTotal = kBits * kN / 8;
  int i = 0;
  for (int at = 0; i < kN && at + L::kHigh + 16 <= kTotal; i += 8, at += kBits) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at + L::kHigh));
    __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    v = _mm256_and_si256(_mm256_srlv_epi32(_mm256_shuffle_epi8(v, shuffle), shifts), mask);
    if (kNegate) v = _mm256_sub_epi32(base, v);
    _mm256_store_si256(reinterpret_cast<__m256i*>(a + i), v);
  }
  return i;
}

}  // namespace

L1_AVX2 int unpack_t1_avx2(std::int32_t t1[kN], const std::uint8_t* in) {
  return unpack<10, false>(t1, in, 0);
}

L1_AVX2 int unpack_eta_avx2(std::int32_t s[kN], const std::uint8_t* in) {
  return unpack<4, true>(s, in, kEta);
}

L1_AVX2 int unpack_t0_avx2(std::int32_t t0[kN], const std::uint8_t* in) {
  return unpack<kD, true>(t0, in, 1 << (kD - 1));
}

L1_AVX2 int unpack_z_avx2(std::int32_t z[kN], const std::uint8_t* in) {
  return unpack<20, true>(z, in, kGamma1);
}

}  // namespace l1::crypto::mldsa

#endif  // __x86_64__
