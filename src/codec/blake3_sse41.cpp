// BLAKE3 with SSE4.1: a row-wise single compression, and four inputs side by
// side (one per 32-bit lane).
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

#include "codec/blake3_kernels.h"

// Enables SSE4.1 code generation for the marked functions only, so the rest of the program can run
// on CPUs without it.
#define L1_SSE41 __attribute__((target("sse4.1")))
// Helpers must inline: round numbers select message words at compile time.
#define L1_SSE41_INLINE __attribute__((target("sse4.1"), always_inline)) inline

namespace l1::codec::blake3_detail {
namespace {

// Lane-wise 32-bit addition, wrapping modulo 2^32 like the portable code.
L1_SSE41_INLINE __m128i add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
L1_SSE41_INLINE __m128i xorv(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }

// Rotations by whole bytes are byte shuffles; the others shift.
L1_SSE41_INLINE __m128i rotr16(__m128i x) {
  // Within each 32-bit lane, result bytes 0 and 1 take source bytes 2 and 3 and vice versa, which
  // is a right rotation by 16.
  return _mm_shuffle_epi8(x, _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
}
L1_SSE41_INLINE __m128i rotr8(__m128i x) {
  // Result byte 0 takes source byte 1, and source byte 0 moves to the top, which is a right
  // rotation by 8.
  return _mm_shuffle_epi8(x, _mm_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12));
}
L1_SSE41_INLINE __m128i rotr12(__m128i x) {
  // 12 and 7 are not whole bytes, so each rotation is a right shift ORed with a left shift by 32
  // minus the count.
  return _mm_or_si128(_mm_srli_epi32(x, 12), _mm_slli_epi32(x, 20));
}
L1_SSE41_INLINE __m128i rotr7(__m128i x) {
  return _mm_or_si128(_mm_srli_epi32(x, 7), _mm_slli_epi32(x, 25));
}

// The same G as the portable code, applied independently in every lane. Adding mx before b gives
// the same sum modulo 2^32.
L1_SSE41_INLINE void g_vec(__m128i& a, __m128i& b, __m128i& c, __m128i& d, __m128i mx, __m128i my) {
  a = add(add(a, mx), b);
  d = rotr16(xorv(d, a));
  c = add(c, d);
  b = rotr12(xorv(b, c));
  a = add(add(a, my), b);
  d = rotr8(xorv(d, a));
  c = add(c, d);
  b = rotr7(xorv(b, c));
}

// ---- One compression, row-wise --------------------------------------------

L1_SSE41_INLINE __m128i gather(const std::uint32_t m[16], const std::uint8_t* s, int i0, int i1,
                               int i2, int i3) {
  // i0..i3 index the schedule row, not the message, so each lane receives the message word its G
  // needs.
  return _mm_setr_epi32(static_cast<int>(m[s[i0]]), static_cast<int>(m[s[i1]]),
                        static_cast<int>(m[s[i2]]), static_cast<int>(m[s[i3]]));
}

// a + m is formed first and hidden from the optimiser, which would otherwise
// re-associate a + m + b so that two additions wait for b.
L1_SSE41_INLINE __m128i add_early(__m128i a, __m128i m) {
  __m128i t = add(a, m);
  // The empty asm keeps t in an XMM register and declares it modified, so the compiler cannot fold
  // the two additions back together.
  __asm__("" : "+x"(t));
  return t;
}

// Lane k of a, b, c and d holds one G's four words: a column in the first step and a diagonal
// after the rotations in round_rows.
L1_SSE41_INLINE void g_rows(__m128i& a, __m128i& b, __m128i& c, __m128i& d, __m128i mx,
                            __m128i my) {
  a = add(add_early(a, mx), b);
  d = rotr16(xorv(d, a));
  c = add(c, d);
  b = rotr12(xorv(b, c));
  a = add(add_early(a, my), b);
  d = rotr8(xorv(d, a));
  c = add(c, d);
  b = rotr7(xorv(b, c));
}

// Rows a, b, c, d hold state words 0-3, 4-7, 8-11, 12-15. The diagonal step
// rotates rows a, c and d rather than b, the last value each G produces, to
// keep the shuffles off the dependency chain; lane k then runs the G of b's
// word 4 + k: G7, G4, G5, G6 of the round.
L1_SSE41_INLINE void round_rows(__m128i& a, __m128i& b, __m128i& c, __m128i& d,
                                const std::uint32_t m[16], int r) {
  const std::uint8_t* s = kMsgSchedule.word[r];
  // Lane k runs column G k, which takes schedule entries 2k and 2k+1.
  g_rows(a, b, c, d, gather(m, s, 0, 2, 4, 6), gather(m, s, 1, 3, 5, 7));
  // Lane 0 now holds words 3, 4, 9 and 14 (G7), and lane 1 holds words 0, 5, 10 and 15 (G4).
  a = _mm_shuffle_epi32(a, _MM_SHUFFLE(2, 1, 0, 3));
  c = _mm_shuffle_epi32(c, _MM_SHUFFLE(0, 3, 2, 1));
  d = _mm_shuffle_epi32(d, _MM_SHUFFLE(1, 0, 3, 2));
  // Lane 0 runs G7, so it takes schedule entries 14 and 15, while lanes 1 to 3 take those of G4 to
  // G6.
  g_rows(a, b, c, d, gather(m, s, 14, 8, 10, 12), gather(m, s, 15, 9, 11, 13));
  // The inverse shuffles restore column order for the next round. Swapping the halves of d is its
  // own inverse.
  a = _mm_shuffle_epi32(a, _MM_SHUFFLE(0, 3, 2, 1));
  c = _mm_shuffle_epi32(c, _MM_SHUFFLE(2, 1, 0, 3));
  d = _mm_shuffle_epi32(d, _MM_SHUFFLE(1, 0, 3, 2));
}

L1_SSE41_INLINE void compress_rows(const std::uint32_t cv[8], const std::uint8_t block[64],
                                   std::uint8_t block_len, std::uint64_t counter,
                                   std::uint8_t flags, __m128i& a, __m128i& b, __m128i& c,
                                   __m128i& d) {
  std::uint32_t m[16];
  // A plain copy reads the words little-endian, which is the byte order on x86-64.
  std::memcpy(m, block, 64);
  a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cv));
  b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cv + 4));
  c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kIv));
  // Row d carries the counter low and high words, block_len and flags, matching v[12..15] in the
  // portable code.
  d = _mm_setr_epi32(static_cast<int>(counter), static_cast<int>(counter >> 32), block_len, flags);
  round_rows(a, b, c, d, m, 0);
  round_rows(a, b, c, d, m, 1);
  round_rows(a, b, c, d, m, 2);
  round_rows(a, b, c, d, m, 3);
  round_rows(a, b, c, d, m, 4);
  round_rows(a, b, c, d, m, 5);
  round_rows(a, b, c, d, m, 6);
}

// ---- Four lanes ------------------------------------------------------------

L1_SSE41_INLINE void g4(__m128i v[16], int a, int b, int c, int d, __m128i mx, __m128i my) {
  // Each v[i] holds state word i of four inputs, one input per lane.
  g_vec(v[a], v[b], v[c], v[d], mx, my);
}

L1_SSE41_INLINE void round4(__m128i v[16], const __m128i m[16], int r) {
  const std::uint8_t* s = kMsgSchedule.word[r];
  g4(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
  g4(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
  g4(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
  g4(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
  g4(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
  g4(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
  g4(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
  g4(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
}

// 4x4 transpose of 32-bit words, in place.
L1_SSE41_INLINE void transpose4(__m128i r[4]) {
  // Lane i of row j becomes lane j of row i.
  const __m128i t0 = _mm_unpacklo_epi32(r[0], r[1]);
  const __m128i t1 = _mm_unpackhi_epi32(r[0], r[1]);
  const __m128i t2 = _mm_unpacklo_epi32(r[2], r[3]);
  const __m128i t3 = _mm_unpackhi_epi32(r[2], r[3]);
  r[0] = _mm_unpacklo_epi64(t0, t2);
  r[1] = _mm_unpackhi_epi64(t0, t2);
  r[2] = _mm_unpacklo_epi64(t1, t3);
  r[3] = _mm_unpackhi_epi64(t1, t3);
}

// Runs four inputs through blocks blocks each, with h holding their chaining values transposed.
// The same block_len applies to every block: 64 from hash_many_sse41, len from short_many_sse41.
L1_SSE41 void hash4(const std::uint8_t* const lanes[4], std::size_t blocks,
                    const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                    std::uint8_t block_len, std::uint8_t flags, std::uint8_t flags_start,
                    std::uint8_t flags_end, std::uint8_t* out) {
  __m128i h[8];
  for (int i = 0; i < 8; ++i) h[i] = _mm_set1_epi32(static_cast<int>(key[i]));
  std::uint32_t lo[4];
  std::uint32_t hi[4];
  for (int i = 0; i < 4; ++i) {
    // Counters are formed in 64 bits, so a carry out of the low word reaches hi. For example,
    // counter 5 with increment_counter gives lanes 5, 6, 7 and 8.
    const std::uint64_t c = counter + (increment_counter ? static_cast<std::uint64_t>(i) : 0);
    lo[i] = static_cast<std::uint32_t>(c);
    hi[i] = static_cast<std::uint32_t>(c >> 32);
  }
  const __m128i ctr_lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo));
  const __m128i ctr_hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi));
  // flags_start goes only on the first block, because block_flags drops back to flags after each
  // iteration. flags_end is ORed in on the last block, so a single block gets both.
  std::uint8_t block_flags = flags | flags_start;
  for (std::size_t b = 0; b < blocks; ++b) {
    if (b + 1 == blocks) block_flags |= flags_end;
    __m128i m[16];
    for (int q = 0; q < 4; ++q) {
      for (int i = 0; i < 4; ++i) {
        m[4 * q + i] =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes[i] + 64 * b + 16 * q));
      }
      // After the transpose, m[4q + j] holds word 4q + j of every lane, which is the layout round4
      // indexes.
      transpose4(m + 4 * q);
    }
    __m128i v[16] = {h[0],
                     h[1],
                     h[2],
                     h[3],
                     h[4],
                     h[5],
                     h[6],
                     h[7],
                     _mm_set1_epi32(static_cast<int>(kIv[0])),
                     _mm_set1_epi32(static_cast<int>(kIv[1])),
                     _mm_set1_epi32(static_cast<int>(kIv[2])),
                     _mm_set1_epi32(static_cast<int>(kIv[3])),
                     ctr_lo,
                     ctr_hi,
                     _mm_set1_epi32(block_len),
                     _mm_set1_epi32(block_flags)};
    round4(v, m, 0);
    round4(v, m, 1);
    round4(v, m, 2);
    round4(v, m, 3);
    round4(v, m, 4);
    round4(v, m, 5);
    round4(v, m, 6);
    for (int i = 0; i < 8; ++i) h[i] = xorv(v[i], v[i + 8]);
    block_flags = flags;
  }
  // Turns word-major rows back into per-input rows: h[i] holds words 0-3 of input i and h[4 + i]
  // holds words 4-7.
  transpose4(h);
  transpose4(h + 4);
  for (int i = 0; i < 4; ++i) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * i), h[i]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * i + 16), h[4 + i]);
  }
}

// An aligned load, which the alignas(64) arrays of LaneBatch satisfy.
L1_SSE41_INLINE __m128i ld(const std::uint32_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }

// One block in each of four independent lanes.
L1_SSE41 void compress_lanes4(LaneBatch& b) {
  __m128i m[16];
  for (int q = 0; q < 4; ++q) {
    for (int i = 0; i < 4; ++i) m[4 * q + i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.block[i] + 16 * q));
    transpose4(m + 4 * q);
  }
  __m128i v[16] = {ld(b.cv[0]),
                   ld(b.cv[1]),
                   ld(b.cv[2]),
                   ld(b.cv[3]),
                   ld(b.cv[4]),
                   ld(b.cv[5]),
                   ld(b.cv[6]),
                   ld(b.cv[7]),
                   _mm_set1_epi32(static_cast<int>(kIv[0])),
                   _mm_set1_epi32(static_cast<int>(kIv[1])),
                   _mm_set1_epi32(static_cast<int>(kIv[2])),
                   _mm_set1_epi32(static_cast<int>(kIv[3])),
                   ld(b.counter_lo),
                   ld(b.counter_hi),
                   ld(b.block_len),
                   ld(b.flags)};
  round4(v, m, 0);
  round4(v, m, 1);
  round4(v, m, 2);
  round4(v, m, 3);
  round4(v, m, 4);
  round4(v, m, 5);
  round4(v, m, 6);
  // The result is stored transposed, in the same layout it was loaded from, so the next call can
  // load it directly.
  for (int i = 0; i < 8; ++i) _mm_store_si128(reinterpret_cast<__m128i*>(b.cv[i]), xorv(v[i], v[i + 8]));
}

}  // namespace

L1_SSE41 void compress_in_place_sse41(std::uint32_t cv[8], const std::uint8_t block[64],
                                      std::uint8_t block_len, std::uint64_t counter,
                                      std::uint8_t flags) {
  __m128i a, b, c, d;
  compress_rows(cv, block, block_len, counter, flags, a, b, c, d);
  // Row a XOR row c gives words 0-3 (state 0-3 XOR 8-11), and row b XOR row d gives words 4-7.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cv), xorv(a, c));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cv + 4), xorv(b, d));
}

L1_SSE41 void compress_xof_sse41(const std::uint32_t cv[8], const std::uint8_t block[64],
                                 std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags,
                                 std::uint8_t out[64]) {
  __m128i a, b, c, d;
  compress_rows(cv, block, block_len, counter, flags, a, b, c, d);
  const __m128i cv_lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cv));
  const __m128i cv_hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cv + 4));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), xorv(a, c));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), xorv(b, d));
  // The upper 32 bytes XOR the second state half with the original chaining value, as in
  // compress_xof_portable.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), xorv(c, cv_lo));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), xorv(d, cv_hi));
}

void hash_many_sse41(const std::uint8_t* const* inputs, std::size_t num_inputs, std::size_t blocks,
                     const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                     std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                     std::uint8_t* out) {
  // Whole groups of four go through hash4. Adding 4 to the counter keeps each input's counter
  // equal to its position when increment_counter is set.
  while (num_inputs >= 4) {
    hash4(inputs, blocks, key, counter, increment_counter, 64, flags, flags_start, flags_end, out);
    inputs += 4;
    num_inputs -= 4;
    if (increment_counter) counter += 4;
    out += 4 * 32;
  }
  // The last one to three chunks one at a time, still with the vector
  // compression: a few-chunk input (a witness) would otherwise run portably.
  for (std::size_t i = 0; i < num_inputs; ++i) {
    std::uint32_t cv[8];
    std::memcpy(cv, key, sizeof(cv));
    for (std::size_t b = 0; b < blocks; ++b) {
      std::uint8_t block_flags = flags;
      if (b == 0) block_flags |= flags_start;
      if (b + 1 == blocks) block_flags |= flags_end;
      // These are full chunks, so every block length is 64.
      compress_in_place_sse41(cv, inputs[i] + 64 * b, 64, counter, block_flags);
    }
    store_words(out + 32 * i, cv, 8);
    if (increment_counter) ++counter;
  }
}

void compress_lanes_sse41(LaneBatch& batch) { compress_lanes4(batch); }

void short_many_sse41(const std::uint32_t key[8], const std::uint8_t* const* inputs,
                      std::size_t len, std::uint8_t flags, std::uint8_t* out, std::size_t count) {
  // len is at most 64, so it fits the 8-bit block length.
  const auto block_len = static_cast<std::uint8_t>(len);
  short_many_in_lanes<4>(
      [&](const std::uint8_t* const* lanes, std::uint8_t* lane_out) {
        // One block, counter 0 in every lane and no start or end flags: flags carries everything.
        // short_many_in_lanes has already zero-padded inputs shorter than 64 bytes.
        hash4(lanes, 1, key, 0, false, block_len, flags, 0, 0, lane_out);
      },
      inputs, len, out, count);
}

}  // namespace l1::codec::blake3_detail

#endif  // defined(__x86_64__)
