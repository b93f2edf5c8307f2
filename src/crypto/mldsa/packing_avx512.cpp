// AVX-512 bit packing, 16 coefficients (2 kBits bytes) per step. Packing
// joins neighbours into ever wider lanes (64, then 128, then 256 bits) until
// each holds whole bytes, then one byte permutation gathers them; unpacking
// gathers each coefficient's bytes into its lane and shifts.
#if defined(__x86_64__)

// GCC 12 flags the deliberately undefined pass-through operand inside its
// own AVX-512 intrinsics once they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include <array>

#include "crypto/mldsa/packing_avx512.h"

#define L1_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))

namespace l1::crypto::mldsa {
namespace {

template <int kBits>
struct Layout {
  static constexpr int kStepBytes = 2 * kBits;
  static constexpr __mmask64 kStepMask = (__mmask64{1} << kStepBytes) - 1;
  // Bits per lane once packing stops joining: 64-bit lanes if they hold
  // whole bytes, else 128-bit ones, else 256-bit ones.
  static constexpr int kJoinedBits = (2 * kBits) % 8 == 0 ? 64 : (4 * kBits) % 8 == 0 ? 128 : 256;
  static constexpr int kBytesPerJoined = kJoinedBits / 32 * kBits / 8;

  static constexpr std::array<std::uint8_t, 64> gather() {
    std::array<std::uint8_t, 64> g{};
    for (int j = 0; j < kStepBytes; ++j) {
      g[j] = static_cast<std::uint8_t>(kJoinedBits / 8 * (j / kBytesPerJoined) + j % kBytesPerJoined);
    }
    return g;
  }
  // Lane i: the four bytes from the one holding its first bit.
  static constexpr std::array<std::uint8_t, 64> spread() {
    std::array<std::uint8_t, 64> s{};
    for (int i = 0; i < 16; ++i) {
      for (int j = 0; j < 4; ++j) s[4 * i + j] = static_cast<std::uint8_t>(i * kBits / 8 + j);
    }
    return s;
  }
  static constexpr std::array<std::int32_t, 16> shifts() {
    std::array<std::int32_t, 16> s{};
    for (int i = 0; i < 16; ++i) s[i] = i * kBits % 8;
    return s;
  }
  static_assert(15 * kBits / 8 + 3 < 64, "a step's lanes fit one load");
};

template <int kBits, bool kNegate>
L1_AVX512 void pack(std::uint8_t* out, const std::int32_t* a, std::int32_t offset) {
  using L = Layout<kBits>;
  alignas(64) static constexpr auto kGather = L::gather();
  const __m512i gather = _mm512_load_si512(kGather.data());
  const __m512i mask = _mm512_set1_epi32((1 << kBits) - 1);
  const __m512i low32 = _mm512_set1_epi64(0xFFFFFFFF);
  const __m512i base = _mm512_set1_epi32(offset);
  for (int i = 0; i < kN; i += 16, out += L::kStepBytes) {
    __m512i x = _mm512_loadu_si512(a + i);
    if (kNegate) x = _mm512_sub_epi32(base, x);
    x = _mm512_and_si512(x, mask);
    x = _mm512_or_si512(_mm512_and_si512(x, low32),
                        _mm512_srli_epi64(_mm512_andnot_si512(low32, x), 32 - kBits));
    if constexpr (L::kJoinedBits >= 128) {
      x = _mm512_or_si512(x, _mm512_slli_epi64(_mm512_bsrli_epi128(x, 8), 2 * kBits));
    }
    if constexpr (L::kJoinedBits == 256) {
      // Each 256-bit half: the low qwords of its 128-bit lanes, p0 and p1
      // of 4 kBits bits each, become p0 | p1 << 4 kBits over two qwords.
      const __m512i p1 = _mm512_permutexvar_epi64(_mm512_set_epi64(0, 0, 6, 6, 0, 0, 2, 2), x);
      const __m512i up = _mm512_sllv_epi64(p1, _mm512_set_epi64(64, 64, 64, 4 * kBits, 64, 64, 64, 4 * kBits));
      const __m512i down =
          _mm512_srlv_epi64(p1, _mm512_set_epi64(64, 64, 64 - 4 * kBits, 64, 64, 64, 64 - 4 * kBits, 64));
      x = _mm512_or_si512(_mm512_maskz_mov_epi64(0x11, x), _mm512_or_si512(up, down));
    }
    _mm512_mask_storeu_epi8(out, L::kStepMask, _mm512_permutexvar_epi8(gather, x));
  }
}

template <int kBits, bool kNegate>
L1_AVX512 void unpack(std::int32_t* a, const std::uint8_t* in, std::int32_t offset) {
  using L = Layout<kBits>;
  alignas(64) static constexpr auto kSpread = L::spread();
  alignas(64) static constexpr auto kShifts = L::shifts();
  const __m512i spread = _mm512_load_si512(kSpread.data());
  const __m512i shifts = _mm512_load_si512(kShifts.data());
  const __m512i mask = _mm512_set1_epi32((1 << kBits) - 1);
  const __m512i base = _mm512_set1_epi32(offset);
  for (int i = 0; i < kN; i += 16, in += L::kStepBytes) {
    const __m512i bytes = _mm512_maskz_loadu_epi8(L::kStepMask, in);
    __m512i v = _mm512_srlv_epi32(_mm512_permutexvar_epi8(spread, bytes), shifts);
    v = _mm512_and_si512(v, mask);
    if (kNegate) v = _mm512_sub_epi32(base, v);
    _mm512_storeu_si512(a + i, v);
  }
}

}  // namespace

L1_AVX512 void pack_eta_avx512(std::uint8_t* out, const std::int32_t a[kN]) {
  pack<4, true>(out, a, kEta);
}
L1_AVX512 void pack_t0_avx512(std::uint8_t* out, const std::int32_t a[kN]) {
  pack<kD, true>(out, a, 1 << (kD - 1));
}
L1_AVX512 void pack_t1_avx512(std::uint8_t* out, const std::int32_t a[kN]) {
  pack<10, false>(out, a, 0);
}
L1_AVX512 void pack_z_avx512(std::uint8_t* out, const std::int32_t a[kN]) {
  pack<20, true>(out, a, kGamma1);
}
L1_AVX512 void pack_w1_avx512(std::uint8_t* out, const std::int32_t a[kN]) {
  pack<4, false>(out, a, 0);
}

L1_AVX512 void unpack_eta_avx512(std::int32_t a[kN], const std::uint8_t* in) {
  unpack<4, true>(a, in, kEta);
}
L1_AVX512 void unpack_t0_avx512(std::int32_t a[kN], const std::uint8_t* in) {
  unpack<kD, true>(a, in, 1 << (kD - 1));
}
L1_AVX512 void unpack_t1_avx512(std::int32_t a[kN], const std::uint8_t* in) {
  unpack<10, false>(a, in, 0);
}
L1_AVX512 void unpack_z_avx512(std::int32_t a[kN], const std::uint8_t* in) {
  unpack<20, true>(a, in, kGamma1);
}

}  // namespace l1::crypto::mldsa

#endif  // __x86_64__
