// BLAKE3 with AVX-512: sixteen inputs side by side (one per 32-bit lane),
// whole subtrees of chunks hashed level by level in those lanes, and a
// row-wise single compression whose rotations are single vprord
// instructions and whose message words are gathered with vpermt2d.
#if defined(__x86_64__)

// GCC 12 flags the deliberately undefined pass-through operand inside its
// own AVX-512 intrinsics once they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "codec/blake3_kernels.h"

#define L1_AVX512 __attribute__((target("avx512f,avx512vl")))
// Helpers must inline: round numbers select message words at compile time.
#define L1_AVX512_INLINE __attribute__((target("avx512f,avx512vl"), always_inline)) inline

namespace l1::codec::blake3_detail {
namespace {

// ---- Sixteen lanes -------------------------------------------------------

L1_AVX512_INLINE __m512i add(__m512i a, __m512i b) { return _mm512_add_epi32(a, b); }
L1_AVX512_INLINE __m512i xorv(__m512i a, __m512i b) { return _mm512_xor_si512(a, b); }

template <int N>
L1_AVX512_INLINE __m512i rotr(__m512i x) {
  return _mm512_ror_epi32(x, N);
}
template <int N>
L1_AVX512_INLINE __m128i rotr(__m128i x) {
  return _mm_ror_epi32(x, N);
}

// The four G functions of a step, written side by side so that the
// independent chains interleave.
L1_AVX512_INLINE void g4(__m512i v[16], const int (&a)[4], const int (&b)[4], const int (&c)[4],
                         const int (&d)[4], const __m512i m[16], const std::uint8_t* s) {
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) v[a[i]] = add(add(v[a[i]], m[s[2 * i]]), v[b[i]]);
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) v[d[i]] = rotr<16>(xorv(v[d[i]], v[a[i]]));
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) v[c[i]] = add(v[c[i]], v[d[i]]);
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) v[b[i]] = rotr<12>(xorv(v[b[i]], v[c[i]]));
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) v[a[i]] = add(add(v[a[i]], m[s[2 * i + 1]]), v[b[i]]);
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) v[d[i]] = rotr<8>(xorv(v[d[i]], v[a[i]]));
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) v[c[i]] = add(v[c[i]], v[d[i]]);
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) v[b[i]] = rotr<7>(xorv(v[b[i]], v[c[i]]));
}

L1_AVX512_INLINE void round16(__m512i v[16], const __m512i m[16], int r) {
  const std::uint8_t* s = kMsgSchedule.word[r];
  g4(v, {0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10, 11}, {12, 13, 14, 15}, m, s);
  g4(v, {0, 1, 2, 3}, {5, 6, 7, 4}, {10, 11, 8, 9}, {15, 12, 13, 14}, m, s + 8);
}

// Words 4q..4q+3 of a row into 128-bit lane `lane`, zeros elsewhere: a
// masked broadcast, which costs the load port alone.
L1_AVX512_INLINE __m512i quad_in_lane(const std::uint8_t* p, int lane) {
  return _mm512_maskz_broadcast_i32x4(static_cast<__mmask16>(0xF << (4 * lane)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Loads block `offset` of sixteen inputs so that m[w] holds word w of every
// input: a 16x16 transpose of 32-bit words. The loads place quad q of rows
// j, 4 + j, 8 + j, 12 + j in the four 128-bit lanes, which leaves a 4x4
// transpose within each lane: half the shuffles of a transpose from whole
// rows, on the one port that shuffles.
L1_AVX512_INLINE void load_transposed(const std::uint8_t* const lanes[16], std::size_t offset,
                                      __m512i m[16]) {
#pragma GCC unroll 4
  for (int q = 0; q < 4; ++q) {
    __m512i r[4];
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
      const std::size_t at = offset + 16 * q;
      r[j] = _mm512_or_si512(_mm512_ternarylogic_epi32(quad_in_lane(lanes[j] + at, 0),
                                                       quad_in_lane(lanes[4 + j] + at, 1),
                                                       quad_in_lane(lanes[8 + j] + at, 2), 0xFE),
                             quad_in_lane(lanes[12 + j] + at, 3));
    }
    const __m512i t0 = _mm512_unpacklo_epi32(r[0], r[1]);
    const __m512i t1 = _mm512_unpackhi_epi32(r[0], r[1]);
    const __m512i t2 = _mm512_unpacklo_epi32(r[2], r[3]);
    const __m512i t3 = _mm512_unpackhi_epi32(r[2], r[3]);
    m[4 * q + 0] = _mm512_unpacklo_epi64(t0, t2);
    m[4 * q + 1] = _mm512_unpackhi_epi64(t0, t2);
    m[4 * q + 2] = _mm512_unpacklo_epi64(t1, t3);
    m[4 * q + 3] = _mm512_unpackhi_epi64(t1, t3);
  }
}

// Writes the 8-word chaining value of lane i to out + 32 i.
L1_AVX512_INLINE void store_transposed(const __m512i h[8], std::uint8_t* out) {
  __m512i t[8];
#pragma GCC unroll 16
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm512_unpacklo_epi32(h[i], h[i + 1]);
    t[i + 1] = _mm512_unpackhi_epi32(h[i], h[i + 1]);
  }
  // u[4g + j]: 128-bit lane L holds words 4g..4g+3 of lane 4L + j.
  __m512i u[8];
#pragma GCC unroll 16
  for (int grp = 0; grp < 2; ++grp) {
    const __m512i* tg = t + 4 * grp;
    u[4 * grp + 0] = _mm512_unpacklo_epi64(tg[0], tg[2]);
    u[4 * grp + 1] = _mm512_unpackhi_epi64(tg[0], tg[2]);
    u[4 * grp + 2] = _mm512_unpacklo_epi64(tg[1], tg[3]);
    u[4 * grp + 3] = _mm512_unpackhi_epi64(tg[1], tg[3]);
  }
#pragma GCC unroll 16
  for (int j = 0; j < 4; j += 2) {
    __m512i x = _mm512_shuffle_i32x4(u[j], u[4 + j], _MM_SHUFFLE(1, 0, 1, 0));
    __m512i y = _mm512_shuffle_i32x4(u[j + 1], u[5 + j], _MM_SHUFFLE(1, 0, 1, 0));
    __m512i z = _mm512_shuffle_i32x4(u[j], u[4 + j], _MM_SHUFFLE(3, 2, 3, 2));
    __m512i w = _mm512_shuffle_i32x4(u[j + 1], u[5 + j], _MM_SHUFFLE(3, 2, 3, 2));
    // Lanes 4L + j and 4L + j + 1 are adjacent in memory.
    _mm512_storeu_si512(out + 32 * (0 + j), _mm512_shuffle_i32x4(x, y, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm512_storeu_si512(out + 32 * (4 + j), _mm512_shuffle_i32x4(x, y, _MM_SHUFFLE(3, 1, 3, 1)));
    _mm512_storeu_si512(out + 32 * (8 + j), _mm512_shuffle_i32x4(z, w, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm512_storeu_si512(out + 32 * (12 + j), _mm512_shuffle_i32x4(z, w, _MM_SHUFFLE(3, 1, 3, 1)));
  }
}

// One block of sixteen lanes: h becomes the chaining values after it.
L1_AVX512_INLINE void compress16(__m512i h[8], const __m512i m[16], __m512i ctr_lo, __m512i ctr_hi,
                                 std::uint8_t block_len, std::uint8_t flags) {
  __m512i v[16] = {h[0],
                   h[1],
                   h[2],
                   h[3],
                   h[4],
                   h[5],
                   h[6],
                   h[7],
                   _mm512_set1_epi32(static_cast<int>(kIv[0])),
                   _mm512_set1_epi32(static_cast<int>(kIv[1])),
                   _mm512_set1_epi32(static_cast<int>(kIv[2])),
                   _mm512_set1_epi32(static_cast<int>(kIv[3])),
                   ctr_lo,
                   ctr_hi,
                   _mm512_set1_epi32(block_len),
                   _mm512_set1_epi32(flags)};
  round16(v, m, 0);
  round16(v, m, 1);
  round16(v, m, 2);
  round16(v, m, 3);
  round16(v, m, 4);
  round16(v, m, 5);
  round16(v, m, 6);
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) h[i] = xorv(v[i], v[i + 8]);
}

// Chains `blocks` blocks of sixteen inputs from `key`, leaving the chaining
// values transposed in h (h[w] holds word w of every lane). With
// prefetch_ahead, each block also asks for the block that many bytes
// further on in every lane, so that the next call finds its input in the
// near caches.
L1_AVX512_INLINE void hash16_transposed(const std::uint8_t* const lanes[16], std::size_t blocks,
                                        const std::uint32_t key[8], std::uint64_t counter,
                                        bool increment_counter, std::uint8_t block_len,
                                        std::uint8_t flags, std::uint8_t flags_start,
                                        std::uint8_t flags_end, std::size_t prefetch_ahead,
                                        __m512i h[8]) {
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) h[i] = _mm512_set1_epi32(static_cast<int>(key[i]));
  const __m512i base_lo = _mm512_set1_epi32(static_cast<int>(counter));
  __m512i ctr_lo = base_lo;
  __m512i ctr_hi = _mm512_set1_epi32(static_cast<int>(counter >> 32));
  if (increment_counter) {
    ctr_lo = add(base_lo, _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    const __mmask16 carry = _mm512_cmplt_epu32_mask(ctr_lo, base_lo);
    ctr_hi = _mm512_mask_add_epi32(ctr_hi, carry, ctr_hi, _mm512_set1_epi32(1));
  }
  // The message of the next block is loaded and transposed while the
  // current one is compressed, so that its loads have time to arrive; it
  // waits in memory, leaving the registers to the state.
  __m512i msg[2][16];
  load_transposed(lanes, 0, msg[0]);
  std::uint8_t block_flags = flags | flags_start;
  for (std::size_t b = 0; b < blocks; ++b) {
    if (b + 1 == blocks) block_flags |= flags_end;
    if (prefetch_ahead != 0) {
#pragma GCC unroll 16
      for (int i = 0; i < 16; ++i) {
        // An address, not a pointer: it may lie past the input, where a
        // prefetch is harmless.
        const std::uintptr_t at =
            reinterpret_cast<std::uintptr_t>(lanes[i]) + prefetch_ahead + 64 * b;
        _mm_prefetch(reinterpret_cast<const char*>(at), _MM_HINT_T0);
      }
    }
    if (b + 1 < blocks) load_transposed(lanes, 64 * (b + 1), msg[(b + 1) & 1]);
    compress16(h, msg[b & 1], ctr_lo, ctr_hi, block_len, block_flags);
    block_flags = flags;
  }
}

L1_AVX512 void hash16(const std::uint8_t* const lanes[16], std::size_t blocks,
                      const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                      std::uint8_t block_len, std::uint8_t flags, std::uint8_t flags_start,
                      std::uint8_t flags_end, std::uint8_t* out) {
  __m512i h[8];
  hash16_transposed(lanes, blocks, key, counter, increment_counter, block_len, flags, flags_start,
                    flags_end, 0, h);
  store_transposed(h, out);
}

// Chaining values of one tree level, word-major: cv[w][i] is word w of node
// i. Rows are padded to whole vectors, so a partial group of sixteen reads
// and writes stray lanes that nothing uses.
using SubtreeLevel = std::uint32_t[8][kMaxSubtreeBatch];

// Leaf chunks of a batch, sixteen at a time.
L1_AVX512 void hash_leaves16(const std::uint8_t* input, std::size_t chunks,
                             const std::uint32_t key[8], std::uint64_t counter, std::uint8_t flags,
                             SubtreeLevel& cv) {
  for (std::size_t first = 0; first < chunks; first += 16) {
    const std::uint8_t* lanes[16];
    for (std::size_t i = 0; i < 16; ++i) {
      lanes[i] = input + kChunkLen * std::min(first + i, chunks - 1);
    }
    __m512i h[8];
    hash16_transposed(lanes, kChunkLen / 64, key, counter + first, true, 64, flags, kChunkStart,
                      kChunkEnd, 16 * kChunkLen, h);
#pragma GCC unroll 8
    for (int w = 0; w < 8; ++w) _mm512_store_si512(&cv[w][first], h[w]);
  }
}

// Replaces nodes 0..2p-1 of a level by their p parents, in place: the
// children of parents 16q..16q+15 are nodes 32q..32q+31, which no earlier
// group overwrote.
L1_AVX512 void hash_parents16(std::size_t parents, const std::uint32_t key[8], std::uint8_t flags,
                              SubtreeLevel& cv) {
  const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  const __m512i zero = _mm512_setzero_si512();
  for (std::size_t first = 0; first < parents; first += 16) {
    // Message words 0-7 are the left child's chaining value, 8-15 the right's.
    __m512i m[16];
#pragma GCC unroll 8
    for (int w = 0; w < 8; ++w) {
      const __m512i lo = _mm512_load_si512(&cv[w][2 * first]);
      const __m512i hi = _mm512_load_si512(&cv[w][2 * first + 16]);
      m[w] = _mm512_permutex2var_epi32(lo, even, hi);
      m[8 + w] = _mm512_permutex2var_epi32(lo, odd, hi);
    }
    __m512i h[8];
#pragma GCC unroll 8
    for (int w = 0; w < 8; ++w) h[w] = _mm512_set1_epi32(static_cast<int>(key[w]));
    compress16(h, m, zero, zero, 64, flags | kParent);
#pragma GCC unroll 8
    for (int w = 0; w < 8; ++w) _mm512_store_si512(&cv[w][first], h[w]);
  }
}

L1_AVX512_INLINE __m512i ld(const std::uint32_t* p) { return _mm512_load_si512(p); }

// One block in each of sixteen independent lanes.
L1_AVX512 void compress_lanes16(LaneBatch& b) {
  __m512i m[16];
  load_transposed(b.block, 0, m);
  __m512i v[16] = {ld(b.cv[0]),
                   ld(b.cv[1]),
                   ld(b.cv[2]),
                   ld(b.cv[3]),
                   ld(b.cv[4]),
                   ld(b.cv[5]),
                   ld(b.cv[6]),
                   ld(b.cv[7]),
                   _mm512_set1_epi32(static_cast<int>(kIv[0])),
                   _mm512_set1_epi32(static_cast<int>(kIv[1])),
                   _mm512_set1_epi32(static_cast<int>(kIv[2])),
                   _mm512_set1_epi32(static_cast<int>(kIv[3])),
                   ld(b.counter_lo),
                   ld(b.counter_hi),
                   ld(b.block_len),
                   ld(b.flags)};
  round16(v, m, 0);
  round16(v, m, 1);
  round16(v, m, 2);
  round16(v, m, 3);
  round16(v, m, 4);
  round16(v, m, 5);
  round16(v, m, 6);
  for (int i = 0; i < 8; ++i) _mm512_store_si512(b.cv[i], xorv(v[i], v[i + 8]));
}

// ---- One compression, row-wise --------------------------------------------

struct RowIndex {
  alignas(32) std::uint32_t idx[7][4][8];
};

// Rows a, b, c, d hold state words 0-3, 4-7, 8-11, 12-15. The diagonal step
// rotates rows a, c and d rather than b: b is the last value each G
// produces, so keeping it in place keeps the shuffles off the dependency
// chain. Lane k of the diagonal step then runs the G of b's word 4 + k:
// G7, G4, G5, G6 of the round.
constexpr int kDiagonalG[4] = {3, 0, 1, 2};

// For round r: vpermt2d indices (low four positions) of the message words of
// the column step (x, y) and of the diagonal step (x, y).
constexpr RowIndex kRowIndex = [] {
  RowIndex t{};
  for (int r = 0; r < 7; ++r) {
    const std::uint8_t* s = kMsgSchedule.word[r];
    for (int k = 0; k < 4; ++k) {
      t.idx[r][0][k] = s[2 * k];
      t.idx[r][1][k] = s[2 * k + 1];
      t.idx[r][2][k] = s[8 + 2 * kDiagonalG[k]];
      t.idx[r][3][k] = s[9 + 2 * kDiagonalG[k]];
    }
  }
  return t;
}();

L1_AVX512_INLINE __m128i pick(__m256i lo, __m256i hi, int r, int which) {
  const __m256i idx = _mm256_load_si256(reinterpret_cast<const __m256i*>(kRowIndex.idx[r][which]));
  return _mm256_castsi256_si128(_mm256_permutex2var_epi32(lo, idx, hi));
}

// a + m is formed first and hidden from the optimiser, which would otherwise
// re-associate a + m + b so that two additions wait for b.
L1_AVX512_INLINE __m128i add_early(__m128i a, __m128i m) {
  __m128i t = _mm_add_epi32(a, m);
  __asm__("" : "+v"(t));
  return t;
}

L1_AVX512_INLINE void g_rows(__m128i& a, __m128i& b, __m128i& c, __m128i& d, __m128i mx,
                             __m128i my) {
  a = _mm_add_epi32(add_early(a, mx), b);
  d = rotr<16>(_mm_xor_si128(d, a));
  c = _mm_add_epi32(c, d);
  b = rotr<12>(_mm_xor_si128(b, c));
  a = _mm_add_epi32(add_early(a, my), b);
  d = rotr<8>(_mm_xor_si128(d, a));
  c = _mm_add_epi32(c, d);
  b = rotr<7>(_mm_xor_si128(b, c));
}

L1_AVX512_INLINE void round_rows(__m128i& a, __m128i& b, __m128i& c, __m128i& d, __m256i lo,
                                 __m256i hi, int r) {
  g_rows(a, b, c, d, pick(lo, hi, r, 0), pick(lo, hi, r, 1));
  a = _mm_shuffle_epi32(a, _MM_SHUFFLE(2, 1, 0, 3));
  c = _mm_shuffle_epi32(c, _MM_SHUFFLE(0, 3, 2, 1));
  d = _mm_shuffle_epi32(d, _MM_SHUFFLE(1, 0, 3, 2));
  g_rows(a, b, c, d, pick(lo, hi, r, 2), pick(lo, hi, r, 3));
  a = _mm_shuffle_epi32(a, _MM_SHUFFLE(0, 3, 2, 1));
  c = _mm_shuffle_epi32(c, _MM_SHUFFLE(2, 1, 0, 3));
  d = _mm_shuffle_epi32(d, _MM_SHUFFLE(1, 0, 3, 2));
}

L1_AVX512_INLINE void compress_rows(const std::uint32_t cv[8], const std::uint8_t block[64],
                                    std::uint8_t block_len, std::uint64_t counter,
                                    std::uint8_t flags, __m128i& a, __m128i& b, __m128i& c,
                                    __m128i& d) {
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
  a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cv));
  b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cv + 4));
  c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kIv));
  d = _mm_setr_epi32(static_cast<int>(counter), static_cast<int>(counter >> 32), block_len, flags);
  round_rows(a, b, c, d, lo, hi, 0);
  round_rows(a, b, c, d, lo, hi, 1);
  round_rows(a, b, c, d, lo, hi, 2);
  round_rows(a, b, c, d, lo, hi, 3);
  round_rows(a, b, c, d, lo, hi, 4);
  round_rows(a, b, c, d, lo, hi, 5);
  round_rows(a, b, c, d, lo, hi, 6);
}

}  // namespace

L1_AVX512 void compress_in_place_avx512(std::uint32_t cv[8], const std::uint8_t block[64],
                                        std::uint8_t block_len, std::uint64_t counter,
                                        std::uint8_t flags) {
  __m128i a, b, c, d;
  compress_rows(cv, block, block_len, counter, flags, a, b, c, d);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cv), _mm_xor_si128(a, c));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cv + 4), _mm_xor_si128(b, d));
}

L1_AVX512 void compress_xof_avx512(const std::uint32_t cv[8], const std::uint8_t block[64],
                                   std::uint8_t block_len, std::uint64_t counter,
                                   std::uint8_t flags, std::uint8_t out[64]) {
  __m128i a, b, c, d;
  compress_rows(cv, block, block_len, counter, flags, a, b, c, d);
  const __m128i cv_lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cv));
  const __m128i cv_hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cv + 4));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_xor_si128(a, c));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_xor_si128(b, d));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_xor_si128(c, cv_lo));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), _mm_xor_si128(d, cv_hi));
}

void hash_many_avx512(const std::uint8_t* const* inputs, std::size_t num_inputs, std::size_t blocks,
                      const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                      std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                      std::uint8_t* out) {
  while (num_inputs >= 16) {
    hash16(inputs, blocks, key, counter, increment_counter, 64, flags, flags_start, flags_end, out);
    inputs += 16;
    num_inputs -= 16;
    if (increment_counter) counter += 16;
    out += 16 * 32;
  }
  hash_many_avx2(inputs, num_inputs, blocks, key, counter, increment_counter, flags, flags_start,
                 flags_end, out);
}

std::size_t hash_subtrees_avx512(const std::uint8_t* input, std::size_t chunks,
                                 const std::uint32_t key[8], std::uint64_t counter,
                                 std::uint8_t flags, std::uint32_t out[][8]) {
  alignas(64) SubtreeLevel cv;
  hash_leaves16(input, chunks, key, counter, flags, cv);
  // The subtrees lie side by side, largest first, each of an even number
  // of nodes until its root: pairing neighbours never crosses two of them,
  // and an odd node count means the last node is the root of the smallest.
  std::size_t found = 0;
  for (std::size_t nodes = chunks; nodes > 0; nodes /= 2) {
    if (nodes % 2 == 1) {
      for (int w = 0; w < 8; ++w) out[found][w] = cv[w][nodes - 1];
      ++found;
    }
    if (nodes > 1) hash_parents16(nodes / 2, key, flags, cv);
  }
  std::reverse(out, out + found);
  return found;
}

void compress_lanes_avx512(LaneBatch& batch) { compress_lanes16(batch); }

void short_many_avx512(const std::uint32_t key[8], const std::uint8_t* const* inputs,
                       std::size_t len, std::uint8_t flags, std::uint8_t* out, std::size_t count) {
  const auto block_len = static_cast<std::uint8_t>(len);
  short_many_in_lanes<16>(
      [&](const std::uint8_t* const* lanes, std::uint8_t* lane_out) {
        hash16(lanes, 1, key, 0, false, block_len, flags, 0, 0, lane_out);
      },
      inputs, len, out, count);
}

}  // namespace l1::codec::blake3_detail

#endif  // defined(__x86_64__)
