// SHA-256 compression with the x86 SHA extensions (SHA256RNDS2, SHA256MSG1,
// SHA256MSG2). One stream alone is bound by the latency of SHA256RNDS2, so
// independent streams are interleaved, up to four at a time.
#include "crypto/slhdsa/sha256_shani.h"

#if defined(__x86_64__)

#include <cpuid.h>
#include <immintrin.h>

namespace l1::crypto::slhdsa {
namespace {

#define L1_SHANI __attribute__((target("sha,sse4.1")))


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

// Four rounds starting at round 4*i with the message words w. Two rounds
// turn (ABEF, CDGH) into (ABEF', ABEF), so the registers trade roles after the
// first pair and trade back after the second.
L1_SHANI inline void rounds4(Lanes& l, __m128i w, int i) {
  __m128i wk = _mm_add_epi32(w, _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256K + 4 * i)));
  l.cdgh = _mm_sha256rnds2_epu32(l.cdgh, l.abef, wk);
  wk = _mm_shuffle_epi32(wk, 0x0E);
  l.abef = _mm_sha256rnds2_epu32(l.abef, l.cdgh, wk);
}

// W[t..t+3] from the previous sixteen words held in m[0..3], oldest first.
L1_SHANI inline __m128i schedule(__m128i m0, __m128i m1, __m128i m2, __m128i m3) {
  const __m128i x = _mm_add_epi32(_mm_sha256msg1_epu32(m0, m1), _mm_alignr_epi8(m3, m2, 4));
  return _mm_sha256msg2_epu32(x, m3);
}

// One block for each of L independent streams. The streams' instructions are
// interleaved so that the SHA unit never waits on one stream's latency.
template <int L>
L1_SHANI inline void compress_lanes(Lanes (&l)[L], const std::uint8_t* const (&p)[L]) {
  Lanes start[L];
  __m128i m[L][4];
#pragma GCC unroll 4
  for (int s = 0; s < L; ++s) start[s] = l[s];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
#pragma GCC unroll 4
    for (int s = 0; s < L; ++s) {
      m[s][i] = load_words(p[s] + 16 * i);
      rounds4(l[s], m[s][i], i);
    }
  }
#pragma GCC unroll 12
  for (int i = 4; i < 16; ++i) {
#pragma GCC unroll 4
    for (int s = 0; s < L; ++s) {
      m[s][i % 4] =
          schedule(m[s][i % 4], m[s][(i + 1) % 4], m[s][(i + 2) % 4], m[s][(i + 3) % 4]);
      rounds4(l[s], m[s][i % 4], i);
    }
  }
#pragma GCC unroll 4
  for (int s = 0; s < L; ++s) {
    l[s].abef = _mm_add_epi32(l[s].abef, start[s].abef);
    l[s].cdgh = _mm_add_epi32(l[s].cdgh, start[s].cdgh);
  }
}

// The first 16 digest bytes, A‖B‖C‖D big-endian.
L1_SHANI inline void store_trunc16(const Lanes& l, std::uint8_t* out) {
  const __m128i dcba = _mm_unpackhi_epi64(l.cdgh, l.abef);
  const __m128i reverse = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(dcba, reverse));
}

template <int L>
L1_SHANI inline void compress_many(Sha256State* states, const std::uint8_t* const* blocks,
                                   std::size_t nblocks) {
  Lanes l[L];
#pragma GCC unroll 4
  for (int s = 0; s < L; ++s) l[s] = load_state(states[s]);
  for (std::size_t b = 0; b < nblocks; ++b) {
    const std::uint8_t* p[L];
#pragma GCC unroll 4
    for (int s = 0; s < L; ++s) p[s] = blocks[s] + b * kSha256BlockBytes;
    compress_lanes<L>(l, p);
  }
#pragma GCC unroll 4
  for (int s = 0; s < L; ++s) store_state(states[s], l[s]);
}

template <int L>
L1_SHANI inline void last_block_trunc16(const Lanes& state, const std::uint8_t* const* blocks,
                                        std::uint8_t* const* out) {
  Lanes l[L];
  const std::uint8_t* p[L];
#pragma GCC unroll 4
  for (int s = 0; s < L; ++s) {
    l[s] = state;
    p[s] = blocks[s];
  }
  compress_lanes<L>(l, p);
#pragma GCC unroll 4
  for (int s = 0; s < L; ++s) store_trunc16(l[s], out[s]);
}

}  // namespace

bool cpu_has_sha_ni() {
  // Read CPUID directly: not every compiler's __builtin_cpu_supports knows "sha".
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSE4_1)) return false;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & (1u << 29)) != 0;  // SHA extensions
}

L1_SHANI void sha256_compress_shani(Sha256State& state, const std::uint8_t* blocks,
                                    std::size_t nblocks) {
  const std::uint8_t* const p[1] = {blocks};
  compress_many<1>(&state, p, nblocks);
}

L1_SHANI void sha256_compress_many_shani(std::size_t count, Sha256State* states,
                                         const std::uint8_t* const* blocks, std::size_t nblocks) {
  switch (count) {
    case 1:
      return compress_many<1>(states, blocks, nblocks);
    case 2:
      return compress_many<2>(states, blocks, nblocks);
    case 3:
      return compress_many<3>(states, blocks, nblocks);
    default:
      return compress_many<4>(states, blocks, nblocks);
  }
}

L1_SHANI void sha256_last_block_trunc16_shani(const Sha256State& state, std::size_t count,
                                              const std::uint8_t* const* blocks,
                                              std::uint8_t* const* out) {
  const Lanes start = load_state(state);
  for (; count >= 4; count -= 4, blocks += 4, out += 4) last_block_trunc16<4>(start, blocks, out);
  switch (count) {
    case 3:
      return last_block_trunc16<3>(start, blocks, out);
    case 2:
      return last_block_trunc16<2>(start, blocks, out);
    case 1:
      return last_block_trunc16<1>(start, blocks, out);
    default:
      return;
  }
}

}  // namespace l1::crypto::slhdsa

#endif  // __x86_64__
