// BLAKE3 compression kernels shared by the hasher and its vector paths.
// Internal to the codec library.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace l1::codec::blake3_detail {

inline constexpr std::uint32_t kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                         0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

enum Flag : std::uint8_t {
  kChunkStart = 1 << 0,
  kChunkEnd = 1 << 1,
  kParent = 1 << 2,
  kRoot = 1 << 3,
  kKeyedHash = 1 << 4,
  kDeriveKeyContext = 1 << 5,
  kDeriveKeyMaterial = 1 << 6,
};

inline constexpr std::uint8_t kMsgPermutation[16] = {2, 6,  3,  10, 7, 0,  4,  13,
                                                     1, 11, 12, 5,  9, 14, 15, 8};

struct MsgSchedule {
  std::uint8_t word[7][16];
};

// Round r reads message word kMsgSchedule.word[r][i] where round 0 reads word i.
inline constexpr MsgSchedule kMsgSchedule = [] {
  MsgSchedule s{};
  for (int i = 0; i < 16; ++i) s.word[0][i] = static_cast<std::uint8_t>(i);
  for (int r = 1; r < 7; ++r) {
    for (int i = 0; i < 16; ++i) s.word[r][i] = s.word[r - 1][kMsgPermutation[i]];
  }
  return s;
}();

inline std::uint32_t load32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void store32(std::uint8_t* p, std::uint32_t w) {
  p[0] = static_cast<std::uint8_t>(w);
  p[1] = static_cast<std::uint8_t>(w >> 8);
  p[2] = static_cast<std::uint8_t>(w >> 16);
  p[3] = static_cast<std::uint8_t>(w >> 24);
}

// Little-endian words from and to bytes; plain copies on the machines we run
// on.
inline void load_words(std::uint32_t* words, const std::uint8_t* p, std::size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(words, p, 4 * n);
  } else {
    for (std::size_t i = 0; i < n; ++i) words[i] = load32(p + 4 * i);
  }
}

inline void store_words(std::uint8_t* p, const std::uint32_t* words, std::size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, words, 4 * n);
  } else {
    for (std::size_t i = 0; i < n; ++i) store32(p + 4 * i, words[i]);
  }
}

// Replaces cv with the first half of the compression output.
using CompressInPlaceFn = void (*)(std::uint32_t cv[8], const std::uint8_t block[64],
                                   std::uint8_t block_len, std::uint64_t counter,
                                   std::uint8_t flags);
// Writes the full 64-byte compression output (extendable output).
using CompressXofFn = void (*)(const std::uint32_t cv[8], const std::uint8_t block[64],
                               std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags,
                               std::uint8_t out[64]);
// Hashes num_inputs inputs of `blocks` full blocks each, all starting from
// `key`; writes one 32-byte chaining value per input to out. Input i uses
// counter + i when increment_counter is set, else counter. flags_start goes
// on the first block of each input, flags_end on the last.
using HashManyFn = void (*)(const std::uint8_t* const* inputs, std::size_t num_inputs,
                            std::size_t blocks, const std::uint32_t key[8], std::uint64_t counter,
                            bool increment_counter, std::uint8_t flags, std::uint8_t flags_start,
                            std::uint8_t flags_end, std::uint8_t* out);
// Single-block root hashes of count inputs of len <= 64 bytes each under one
// key and flags, counter 0; 32 bytes of output per input.
using ShortManyFn = void (*)(const std::uint32_t key[8], const std::uint8_t* const* inputs,
                             std::size_t len, std::uint8_t flags, std::uint8_t* out,
                             std::size_t count);

// Runs kernel(lanes, out), which hashes `Lanes` single-block inputs at once,
// over count inputs of len <= 64 bytes: shorter inputs are zero-padded, and a
// partial last batch repeats its last input in the unused lanes and keeps
// only the wanted outputs.
template <std::size_t Lanes, class Kernel>
void short_many_in_lanes(Kernel&& kernel, const std::uint8_t* const* inputs, std::size_t len,
                         std::uint8_t* out, std::size_t count) {
  alignas(64) std::uint8_t padded[Lanes][64];
  if (len < 64) std::memset(padded, 0, sizeof(padded));
  const std::uint8_t* lanes[Lanes];
  while (count > 0) {
    const std::size_t n = std::min(count, Lanes);
    for (std::size_t i = 0; i < Lanes; ++i) {
      const std::uint8_t* src = inputs[std::min(i, n - 1)];
      if (len < 64) {
        if (len > 0) std::memcpy(padded[i], src, len);
        lanes[i] = padded[i];
      } else {
        lanes[i] = src;
      }
    }
    if (n == Lanes) {
      kernel(lanes, out);
    } else {
      alignas(64) std::uint8_t tmp[Lanes * 32];
      kernel(lanes, tmp);
      std::memcpy(out, tmp, n * 32);
    }
    inputs += n;
    out += n * 32;
    count -= n;
  }
}

inline constexpr std::size_t kChunkLen = 1024;
// Most chunks in one call of a HashSubtreesFn.
inline constexpr std::size_t kMaxSubtreeBatch = 1024;
// Hashes 1..kMaxSubtreeBatch whole chunks starting at chunk `counter`, a
// multiple of std::bit_floor(chunks), as the complete subtrees that the
// binary digits of `chunks` give, largest first. Writes the chaining value
// of each subtree to out and returns their number, popcount(chunks). More
// input follows, so none of them is the root.
using HashSubtreesFn = std::size_t (*)(const std::uint8_t* input, std::size_t chunks,
                                       const std::uint32_t key[8], std::uint64_t counter,
                                       std::uint8_t flags, std::uint32_t out[][8]);

// Independent compressions side by side, one per lane, for inputs of any
// length and shape: each lane has its own block, counter, length and flags.
// Chaining values stay transposed between calls (cv[w][lane] is word w of a
// lane), so that a lane's next block needs no reshuffling of its state.
inline constexpr std::size_t kMaxLanes = 16;
struct LaneBatch {
  alignas(64) std::uint32_t cv[8][kMaxLanes];
  alignas(64) std::uint32_t counter_lo[kMaxLanes];
  alignas(64) std::uint32_t counter_hi[kMaxLanes];
  alignas(64) std::uint32_t block_len[kMaxLanes];
  alignas(64) std::uint32_t flags[kMaxLanes];
  // Each points at 64 readable bytes.
  const std::uint8_t* block[kMaxLanes];
};
// Compresses the first N lanes of the batch in place, N fixed per kernel.
using CompressLanesFn = void (*)(LaneBatch& batch);

struct LaneKernel {
  CompressLanesFn fn;
  std::size_t lanes;
};

struct Kernels {
  CompressInPlaceFn compress_in_place;
  CompressXofFn compress_xof;
  HashManyFn hash_many;
  ShortManyFn short_many;
  // Widest first; empty where the path has no vector lanes.
  LaneKernel lane_kernels[3];
  // Null where hash_many level by level serves as well.
  HashSubtreesFn hash_subtrees;
};

void compress_in_place_portable(std::uint32_t cv[8], const std::uint8_t block[64],
                                std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags);
void compress_xof_portable(const std::uint32_t cv[8], const std::uint8_t block[64],
                           std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags,
                           std::uint8_t out[64]);
void hash_many_portable(const std::uint8_t* const* inputs, std::size_t num_inputs,
                        std::size_t blocks, const std::uint32_t key[8], std::uint64_t counter,
                        bool increment_counter, std::uint8_t flags, std::uint8_t flags_start,
                        std::uint8_t flags_end, std::uint8_t* out);
void short_many_portable(const std::uint32_t key[8], const std::uint8_t* const* inputs,
                         std::size_t len, std::uint8_t flags, std::uint8_t* out, std::size_t count);

#if defined(__x86_64__)
// Row-wise single compressions (SSE4.1; the AVX-512VL variant rotates with vprord).
void compress_in_place_sse41(std::uint32_t cv[8], const std::uint8_t block[64],
                             std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags);
void compress_xof_sse41(const std::uint32_t cv[8], const std::uint8_t block[64],
                        std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags,
                        std::uint8_t out[64]);
void compress_in_place_avx512(std::uint32_t cv[8], const std::uint8_t block[64],
                              std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags);
void compress_xof_avx512(const std::uint32_t cv[8], const std::uint8_t block[64],
                         std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags,
                         std::uint8_t out[64]);
// Many inputs side by side: 4, 8 and 16 lanes.
void hash_many_sse41(const std::uint8_t* const* inputs, std::size_t num_inputs, std::size_t blocks,
                     const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                     std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                     std::uint8_t* out);
void hash_many_avx2(const std::uint8_t* const* inputs, std::size_t num_inputs, std::size_t blocks,
                    const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                    std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                    std::uint8_t* out);
void hash_many_avx512(const std::uint8_t* const* inputs, std::size_t num_inputs, std::size_t blocks,
                      const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                      std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                      std::uint8_t* out);
std::size_t hash_subtrees_avx512(const std::uint8_t* input, std::size_t chunks,
                                 const std::uint32_t key[8], std::uint64_t counter,
                                 std::uint8_t flags, std::uint32_t out[][8]);
void compress_lanes_sse41(LaneBatch& batch);   // 4 lanes
void compress_lanes_avx2(LaneBatch& batch);    // 8 lanes
void compress_lanes_avx512(LaneBatch& batch);  // 16 lanes
void short_many_sse41(const std::uint32_t key[8], const std::uint8_t* const* inputs,
                      std::size_t len, std::uint8_t flags, std::uint8_t* out, std::size_t count);
void short_many_avx2(const std::uint32_t key[8], const std::uint8_t* const* inputs, std::size_t len,
                     std::uint8_t flags, std::uint8_t* out, std::size_t count);
void short_many_avx512(const std::uint32_t key[8], const std::uint8_t* const* inputs,
                       std::size_t len, std::uint8_t flags, std::uint8_t* out, std::size_t count);
#endif

}  // namespace l1::codec::blake3_detail
