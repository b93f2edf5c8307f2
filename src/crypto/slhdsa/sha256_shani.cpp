// SHA-256 compression with the x86 SHA extensions (SHA256RNDS2, SHA256MSG1,
// SHA256MSG2). The x2 form runs two independent streams side by side: one
// stream alone is bound by the latency of SHA256RNDS2, two keep the unit busy.
#include "crypto/slhdsa/sha256_shani.h"

#if defined(__x86_64__)

#include <immintrin.h>

namespace l1::crypto::slhdsa {
namespace {

#define L1_SHANI __attribute__((target("sha,sse4.1")))

alignas(16) constexpr std::uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

// The round instructions keep the state as two registers, ABEF and CDGH
// (A in the highest lane).
struct Lanes {
  __m128i abef;
  __m128i cdgh;
};

L1_SHANI inline Lanes load_state(const Sha256State& s) {
  const __m128i badc =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.h)), 0xB1);
  const __m128i hgfe =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.h + 4)), 0x1B);
  return {_mm_alignr_epi8(badc, hgfe, 8), _mm_blend_epi16(hgfe, badc, 0xF0)};
}

L1_SHANI inline void store_state(Sha256State& s, Lanes l) {
  const __m128i abef = _mm_shuffle_epi32(l.abef, 0x1B);  // A in the lowest lane
  const __m128i ghcd = _mm_shuffle_epi32(l.cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(s.h), _mm_blend_epi16(abef, ghcd, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(s.h + 4), _mm_alignr_epi8(ghcd, abef, 8));
}

L1_SHANI inline __m128i load_words(const std::uint8_t* p) {
  const __m128i bswap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), bswap);
}

// Four rounds starting at round 4*i with the message words w.
L1_SHANI inline void rounds4(Lanes& l, __m128i w, int i) {
  __m128i wk = _mm_add_epi32(w, _mm_load_si128(reinterpret_cast<const __m128i*>(kK + 4 * i)));
  l.cdgh = _mm_sha256rnds2_epu32(l.cdgh, l.abef, wk);
  wk = _mm_shuffle_epi32(wk, 0x0E);
  l.abef = _mm_sha256rnds2_epu32(l.abef, l.cdgh, wk);
}

// W[t..t+3] from the previous sixteen words held in m[0..3], oldest first.
L1_SHANI inline __m128i schedule(__m128i m0, __m128i m1, __m128i m2, __m128i m3) {
  const __m128i x = _mm_add_epi32(_mm_sha256msg1_epu32(m0, m1), _mm_alignr_epi8(m3, m2, 4));
  return _mm_sha256msg2_epu32(x, m3);
}

L1_SHANI inline void block(Lanes& l, const std::uint8_t* p) {
  const Lanes start = l;
  __m128i m[4];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    m[i] = load_words(p + 16 * i);
    rounds4(l, m[i], i);
  }
#pragma GCC unroll 12
  for (int i = 4; i < 16; ++i) {
    m[i % 4] = schedule(m[i % 4], m[(i + 1) % 4], m[(i + 2) % 4], m[(i + 3) % 4]);
    rounds4(l, m[i % 4], i);
  }
  l.abef = _mm_add_epi32(l.abef, start.abef);
  l.cdgh = _mm_add_epi32(l.cdgh, start.cdgh);
}

L1_SHANI inline void block_x2(Lanes& l0, const std::uint8_t* p0, Lanes& l1,
                              const std::uint8_t* p1) {
  const Lanes start0 = l0;
  const Lanes start1 = l1;
  __m128i m[4], n[4];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    m[i] = load_words(p0 + 16 * i);
    n[i] = load_words(p1 + 16 * i);
    rounds4(l0, m[i], i);
    rounds4(l1, n[i], i);
  }
#pragma GCC unroll 12
  for (int i = 4; i < 16; ++i) {
    m[i % 4] = schedule(m[i % 4], m[(i + 1) % 4], m[(i + 2) % 4], m[(i + 3) % 4]);
    n[i % 4] = schedule(n[i % 4], n[(i + 1) % 4], n[(i + 2) % 4], n[(i + 3) % 4]);
    rounds4(l0, m[i % 4], i);
    rounds4(l1, n[i % 4], i);
  }
  l0.abef = _mm_add_epi32(l0.abef, start0.abef);
  l0.cdgh = _mm_add_epi32(l0.cdgh, start0.cdgh);
  l1.abef = _mm_add_epi32(l1.abef, start1.abef);
  l1.cdgh = _mm_add_epi32(l1.cdgh, start1.cdgh);
}

}  // namespace

bool cpu_has_sha_ni() {
  return __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1");
}

L1_SHANI void sha256_compress_shani(Sha256State& state, const std::uint8_t* blocks,
                                    std::size_t nblocks) {
  Lanes l = load_state(state);
  for (; nblocks > 0; --nblocks, blocks += kSha256BlockBytes) block(l, blocks);
  store_state(state, l);
}

L1_SHANI void sha256_compress_shani_x2(Sha256State& state0, const std::uint8_t* blocks0,
                                       Sha256State& state1, const std::uint8_t* blocks1,
                                       std::size_t nblocks) {
  Lanes l0 = load_state(state0);
  Lanes l1 = load_state(state1);
  for (; nblocks > 0; --nblocks, blocks0 += kSha256BlockBytes, blocks1 += kSha256BlockBytes) {
    block_x2(l0, blocks0, l1, blocks1);
  }
  store_state(state0, l0);
  store_state(state1, l1);
}

}  // namespace l1::crypto::slhdsa

#endif  // __x86_64__
