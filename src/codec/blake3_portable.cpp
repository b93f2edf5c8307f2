// Portable BLAKE3 compression: the reference for every vector path.
#include <cstring>

#include "codec/blake3_kernels.h"

namespace l1::codec::blake3_detail {
namespace {

// Helpers must inline: round numbers select message words at compile time.
#define L1_INLINE __attribute__((always_inline)) inline

// Called only with 16, 12, 8 and 7, so both shifts stay between 1 and 31 bits.
L1_INLINE std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Mixes four of the sixteen state words with two message words. Every addition wraps modulo 2^32.
L1_INLINE void g(std::uint32_t v[16], int a, int b, int c, int d, std::uint32_t mx,
                 std::uint32_t my) {
  v[a] = v[a] + v[b] + mx;
  v[d] = rotr(v[d] ^ v[a], 16);
  v[c] = v[c] + v[d];
  v[b] = rotr(v[b] ^ v[c], 12);
  v[a] = v[a] + v[b] + my;
  v[d] = rotr(v[d] ^ v[a], 8);
  v[c] = v[c] + v[d];
  v[b] = rotr(v[b] ^ v[c], 7);
}

// The first four G calls mix the columns (0,4,8,12 and so on) and the last four mix the diagonals.
// Row r of kMsgSchedule already holds the permuted word order, so m itself is never reshuffled
// between rounds.
L1_INLINE void round_fn(std::uint32_t v[16], const std::uint32_t m[16], int r) {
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

// Lays out the 16-word state as the chaining value, the first four IV words, the counter split low
// then high, block_len and flags, then runs seven rounds. For example, counter 0x100000002 puts 2
// in v[12] and 1 in v[13]. Bytes past block_len are read as they are, so callers zero-pad short
// blocks.
L1_INLINE void compress_state(std::uint32_t v[16], const std::uint32_t cv[8],
                              const std::uint8_t block[64], std::uint8_t block_len,
                              std::uint64_t counter, std::uint8_t flags) {
  std::uint32_t m[16];
  load_words(m, block, 16);
  for (int i = 0; i < 8; ++i) v[i] = cv[i];
  v[8] = kIv[0];
  v[9] = kIv[1];
  v[10] = kIv[2];
  v[11] = kIv[3];
  v[12] = static_cast<std::uint32_t>(counter);
  v[13] = static_cast<std::uint32_t>(counter >> 32);
  v[14] = block_len;
  v[15] = flags;
  round_fn(v, m, 0);
  round_fn(v, m, 1);
  round_fn(v, m, 2);
  round_fn(v, m, 3);
  round_fn(v, m, 4);
  round_fn(v, m, 5);
  round_fn(v, m, 6);
}

}  // namespace

void compress_in_place_portable(std::uint32_t cv[8], const std::uint8_t block[64],
                                std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags) {
  std::uint32_t v[16];
  compress_state(v, cv, block, block_len, counter, flags);
  // The new chaining value is the XOR of the two state halves.
  for (int i = 0; i < 8; ++i) cv[i] = v[i] ^ v[i + 8];
}

void compress_xof_portable(const std::uint32_t cv[8], const std::uint8_t block[64],
                           std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags,
                           std::uint8_t out[64]) {
  std::uint32_t v[16];
  compress_state(v, cv, block, block_len, counter, flags);
  std::uint32_t words[16];
  for (int i = 0; i < 8; ++i) {
    words[i] = v[i] ^ v[i + 8];
    // The upper 32 bytes XOR the second state half with the input chaining value. The lower 32
    // bytes match what compress_in_place_portable writes.
    words[i + 8] = v[i + 8] ^ cv[i];
  }
  store_words(out, words, 16);
}

// Each block is compressed with length 64, and all blocks of one input share that input's counter.
// With blocks == 1, flags_start and flags_end both land on the single block. With blocks == 0, the
// key is written out unchanged.
void hash_many_portable(const std::uint8_t* const* inputs, std::size_t num_inputs,
                        std::size_t blocks, const std::uint32_t key[8], std::uint64_t counter,
                        bool increment_counter, std::uint8_t flags, std::uint8_t flags_start,
                        std::uint8_t flags_end, std::uint8_t* out) {
  for (std::size_t i = 0; i < num_inputs; ++i) {
    std::uint32_t cv[8];
    std::memcpy(cv, key, sizeof(cv));
    for (std::size_t b = 0; b < blocks; ++b) {
      std::uint8_t block_flags = flags;
      if (b == 0) block_flags |= flags_start;
      if (b + 1 == blocks) block_flags |= flags_end;
      compress_in_place_portable(cv, inputs[i] + 64 * b, 64, counter, block_flags);
    }
    store_words(out + 32 * i, cv, 8);
    if (increment_counter) ++counter;
  }
}

void short_many_portable(const std::uint32_t key[8], const std::uint8_t* const* inputs,
                         std::size_t len, std::uint8_t flags, std::uint8_t* out,
                         std::size_t count) {
  // Zeroed once: len is the same for every input, so each memcpy overwrites only the first len
  // bytes and the tail stays zero.
  std::uint8_t block[64] = {};
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(block, inputs[i], len);
    std::uint32_t cv[8];
    std::memcpy(cv, key, sizeof(cv));
    compress_in_place_portable(cv, block, static_cast<std::uint8_t>(len), 0, flags);
    store_words(out + 32 * i, cv, 8);
  }
}

}  // namespace l1::codec::blake3_detail
