// BLAKE3 with AVX2: eight inputs side by side, one per 32-bit lane.
#if defined(__x86_64__)

#include <immintrin.h>

#include "codec/blake3_kernels.h"

// Marks functions compiled for AVX2 without building the whole file for it; they must run only on
// processors that report AVX2 support.
#define L1_AVX2 __attribute__((target("avx2")))
// Helpers must inline: round numbers select message words at compile time.
#define L1_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace l1::codec::blake3_detail {
namespace {

L1_AVX2_INLINE __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
L1_AVX2_INLINE __m256i xorv(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }

// Rotations by whole bytes are byte shuffles; the others shift.
L1_AVX2_INLINE __m256i rotr16(__m256i x) {
  // _mm256_shuffle_epi8 shuffles inside each 128-bit half, so the pattern repeats twice. Within
  // each word, destination bytes 0,1 take source bytes 2,3, so 0xAABBCCDD becomes 0xCCDDAABB.
  const __m256i k = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0,
                                     1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
  return _mm256_shuffle_epi8(x, k);
}
L1_AVX2_INLINE __m256i rotr8(__m256i x) {
  // Each destination byte takes the next source byte of its word, so 0xAABBCCDD becomes
  // 0xDDAABBCC.
  const __m256i k = _mm256_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12, 1, 2, 3,
                                     0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12);
  return _mm256_shuffle_epi8(x, k);
}
L1_AVX2_INLINE __m256i rotr12(__m256i x) {
  // AVX2 has no 32-bit rotate instruction, so the rotation is built from two shifts and an OR.
  return _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_slli_epi32(x, 20));
}
L1_AVX2_INLINE __m256i rotr7(__m256i x) {
  return _mm256_or_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25));
}

// One G mixing function for eight inputs at once. Each vector holds the same state word of all
// eight lanes, and mx, my are the two message words of this call, one per lane.
L1_AVX2_INLINE void g(__m256i v[16], int a, int b, int c, int d, __m256i mx, __m256i my) {
  v[a] = add(add(v[a], mx), v[b]);
  v[d] = rotr16(xorv(v[d], v[a]));
  v[c] = add(v[c], v[d]);
  v[b] = rotr12(xorv(v[b], v[c]));
  v[a] = add(add(v[a], my), v[b]);
  v[d] = rotr8(xorv(v[d], v[a]));
  v[c] = add(v[c], v[d]);
  v[b] = rotr7(xorv(v[b], v[c]));
}

// Column step on words (0,4,8,12) to (3,7,11,15), then diagonal step. s gives, for round r, the
// message words the eight G calls take in order.
L1_AVX2_INLINE void round8(__m256i v[16], const __m256i m[16], int r) {
  const std::uint8_t* s = kMsgSchedule.word[r];
  g(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
  g(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
  g(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
  g(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
  g(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
  g(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
  g(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
  g(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
}

// 8x8 transpose of 32-bit words, in place.
L1_AVX2_INLINE void transpose8(__m256i r[8]) {
  __m256i t[8];
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
    t[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
  }
  // u[4g + j]: 128-bit half L holds word 4L + j of rows 4g..4g+3.
  __m256i u[8];
  for (int grp = 0; grp < 2; ++grp) {
    const __m256i* tg = t + 4 * grp;
    u[4 * grp + 0] = _mm256_unpacklo_epi64(tg[0], tg[2]);
    u[4 * grp + 1] = _mm256_unpackhi_epi64(tg[0], tg[2]);
    u[4 * grp + 2] = _mm256_unpacklo_epi64(tg[1], tg[3]);
    u[4 * grp + 3] = _mm256_unpackhi_epi64(tg[1], tg[3]);
  }
  for (int j = 0; j < 4; ++j) {
    r[j] = _mm256_permute2x128_si256(u[j], u[4 + j], 0x20);
    r[4 + j] = _mm256_permute2x128_si256(u[j], u[4 + j], 0x31);
  }
}

// Reads 64 bytes at lanes[i] + offset for every lane: words 0-7 transposed into m[0..7], words
// 8-15 into m[8..15].
L1_AVX2_INLINE void load_transposed(const std::uint8_t* const lanes[8], std::size_t offset,
                                    __m256i m[16]) {
  for (int half = 0; half < 2; ++half) {
    __m256i* r = m + 8 * half;
    for (int i = 0; i < 8; ++i) {
      r[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes[i] + offset + 32 * half));
    }
    transpose8(r);
  }
}

// Chains `blocks` blocks of eight inputs from key and writes lane i's chaining value to out + 32
// i. With blocks == 0 every lane's output is key itself.
L1_AVX2 void hash8(const std::uint8_t* const lanes[8], std::size_t blocks,
                   const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                   std::uint8_t block_len, std::uint8_t flags, std::uint8_t flags_start,
                   std::uint8_t flags_end, std::uint8_t* out) {
  __m256i h[8];
  for (int i = 0; i < 8; ++i) h[i] = _mm256_set1_epi32(static_cast<int>(key[i]));
  const __m256i base_lo = _mm256_set1_epi32(static_cast<int>(counter));
  __m256i ctr_lo = base_lo;
  __m256i ctr_hi = _mm256_set1_epi32(static_cast<int>(counter >> 32));
  // Lane i gets counter + i, the counters of consecutive chunks. Otherwise every lane uses
  // counter.
  if (increment_counter) {
    ctr_lo = add(base_lo, _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    // Unsigned lo < base means the low word wrapped: carry into the high word.
    const __m256i sign = _mm256_set1_epi32(static_cast<int>(0x80000000u));
    // AVX2 only compares signed, so flipping the sign bit gives unsigned order. For a low word of
    // 0xFFFFFFFE, lane 2 wraps to 0. The compare yields -1 there, and subtracting it adds 1 to the
    // high word.
    const __m256i carry =
        _mm256_cmpgt_epi32(_mm256_xor_si256(base_lo, sign), _mm256_xor_si256(ctr_lo, sign));
    ctr_hi = _mm256_sub_epi32(ctr_hi, carry);
  }
  // flags_start goes only on the first block and flags_end only on the last; a single block gets
  // both.
  std::uint8_t block_flags = flags | flags_start;
  for (std::size_t b = 0; b < blocks; ++b) {
    if (b + 1 == blocks) block_flags |= flags_end;
    __m256i m[16];
    load_transposed(lanes, 64 * b, m);
    // State layout: chaining value, four IV words, counter low and high, block length, flags.
    __m256i v[16] = {h[0],
                     h[1],
                     h[2],
                     h[3],
                     h[4],
                     h[5],
                     h[6],
                     h[7],
                     _mm256_set1_epi32(static_cast<int>(kIv[0])),
                     _mm256_set1_epi32(static_cast<int>(kIv[1])),
                     _mm256_set1_epi32(static_cast<int>(kIv[2])),
                     _mm256_set1_epi32(static_cast<int>(kIv[3])),
                     ctr_lo,
                     ctr_hi,
                     _mm256_set1_epi32(block_len),
                     _mm256_set1_epi32(block_flags)};
    round8(v, m, 0);
    round8(v, m, 1);
    round8(v, m, 2);
    round8(v, m, 3);
    round8(v, m, 4);
    round8(v, m, 5);
    round8(v, m, 6);
    // The new chaining value is the XOR of the two state halves; only eight words are kept.
    for (int i = 0; i < 8; ++i) h[i] = xorv(v[i], v[i + 8]);
    block_flags = flags;
  }
  // Turns word-major h into one contiguous 32-byte value per lane for the stores.
  transpose8(h);
  for (int i = 0; i < 8; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * i), h[i]);
}

// The aligned load requires p to be 32-byte aligned, so every LaneBatch array read or written here
// must be.
L1_AVX2_INLINE __m256i ld(const std::uint32_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }

// One block in each of eight independent lanes.
L1_AVX2 void compress_lanes8(LaneBatch& b) {
  __m256i m[16];
  load_transposed(b.block, 0, m);
  __m256i v[16] = {ld(b.cv[0]),
                   ld(b.cv[1]),
                   ld(b.cv[2]),
                   ld(b.cv[3]),
                   ld(b.cv[4]),
                   ld(b.cv[5]),
                   ld(b.cv[6]),
                   ld(b.cv[7]),
                   _mm256_set1_epi32(static_cast<int>(kIv[0])),
                   _mm256_set1_epi32(static_cast<int>(kIv[1])),
                   _mm256_set1_epi32(static_cast<int>(kIv[2])),
                   _mm256_set1_epi32(static_cast<int>(kIv[3])),
                   ld(b.counter_lo),
                   ld(b.counter_hi),
                   ld(b.block_len),
                   ld(b.flags)};
  round8(v, m, 0);
  round8(v, m, 1);
  round8(v, m, 2);
  round8(v, m, 3);
  round8(v, m, 4);
  round8(v, m, 5);
  round8(v, m, 6);
  for (int i = 0; i < 8; ++i) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(b.cv[i]), xorv(v[i], v[i + 8]));
  }
}

}  // namespace

// Input k of the call gets counter + k when incrementing, since the counter advances by eight per
// group. The fewer than eight left over go to the SSE4.1 routine, and every input is whole 64-byte
// blocks.
void hash_many_avx2(const std::uint8_t* const* inputs, std::size_t num_inputs, std::size_t blocks,
                    const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                    std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                    std::uint8_t* out) {
  while (num_inputs >= 8) {
    hash8(inputs, blocks, key, counter, increment_counter, 64, flags, flags_start, flags_end, out);
    inputs += 8;
    num_inputs -= 8;
    if (increment_counter) counter += 8;
    out += 8 * 32;
  }
  hash_many_sse41(inputs, num_inputs, blocks, key, counter, increment_counter, flags, flags_start,
                  flags_end, out);
}

void compress_lanes_avx2(LaneBatch& batch) { compress_lanes8(batch); }

// The uint8_t cast holds only for len up to 255. The header limits this path to len <= 64.
void short_many_avx2(const std::uint32_t key[8], const std::uint8_t* const* inputs, std::size_t len,
                     std::uint8_t flags, std::uint8_t* out, std::size_t count) {
  const auto block_len = static_cast<std::uint8_t>(len);
  short_many_in_lanes<8>(
      [&](const std::uint8_t* const* lanes, std::uint8_t* lane_out) {
        // One compression per input with counter 0 and no start or end flags, so the caller's
        // flags must carry them. hash8 loads 64 bytes from every lane pointer whatever len is.
        hash8(lanes, 1, key, 0, false, block_len, flags, 0, 0, lane_out);
      },
      inputs, len, out, count);
}

}  // namespace l1::codec::blake3_detail

#endif  // defined(__x86_64__)
