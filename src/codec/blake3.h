// BLAKE3: plain, keyed and derive-key modes, incremental, extendable output.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "util/bytes.h"

namespace l1::codec {

inline constexpr std::size_t kBlake3KeyLen = 32;
inline constexpr std::size_t kBlake3OutLen = 32;
inline constexpr std::size_t kBlake3BlockLen = 64;
inline constexpr std::size_t kBlake3ChunkLen = 1024;

using Blake3Key = std::array<std::uint8_t, kBlake3KeyLen>;

// Incremental hasher. Feed with update(), read any amount of output with
// finalize(); finalize() does not change the state.
class Blake3 {
 public:
  Blake3();  // plain hash
  static Blake3 keyed(const Blake3Key& key);
  // Derive-key mode: hashes the context string first. Callers hashing many
  // inputs under one context should cache derive_context_key() instead.
  static Blake3 derive_key(std::string_view context);
  // Derive-key mode from an already derived context key.
  static Blake3 derive_key_material(const Blake3Key& context_key);

  void update(ByteSpan input);
  void finalize(std::span<std::uint8_t> out) const;
  // Extendable output starting at byte offset `seek`.
  void finalize_seek(std::uint64_t seek, std::span<std::uint8_t> out) const;
  Hash32 finalize() const;

 private:
  Blake3(const std::uint32_t key[8], std::uint32_t flags);
  void push_cv(const std::uint32_t cv[8], std::uint64_t total_chunks);
  void hash_chunks(const std::uint8_t* input, std::size_t chunks);

  std::uint32_t key_[8];
  std::uint32_t flags_;
  // Current chunk.
  std::uint32_t chunk_cv_[8];
  std::uint64_t chunk_counter_ = 0;
  std::uint8_t block_[kBlake3BlockLen] = {};
  std::uint8_t block_len_ = 0;
  std::uint8_t blocks_compressed_ = 0;
  // Stack of chaining values of completed subtrees.
  std::uint8_t cv_stack_len_ = 0;
  std::uint32_t cv_stack_[54][8];
};

// The context key of derive-key mode for a context string.
Blake3Key derive_context_key(std::string_view context);

// Derive-key material hash of at most 64 bytes: one compression, no hasher
// bookkeeping. Equal to Blake3::derive_key_material(key) over the same input.
Hash32 blake3_derive_short(const Blake3Key& context_key, ByteSpan input);

}  // namespace l1::codec
