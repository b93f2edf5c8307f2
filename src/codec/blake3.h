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
  friend std::array<std::uint8_t, kBlake3KeyLen> derive_context_key(std::string_view context);
  Blake3(const std::uint32_t key[8], std::uint8_t flags);
  std::size_t chunk_len() const { return 64 * std::size_t{blocks_compressed_} + block_len_; }
  void chunk_update(ByteSpan input);
  void finish_chunk();
  void add_subtree(const std::uint8_t* input, std::size_t chunks);
  std::size_t add_subtrees(const std::uint8_t* input, std::size_t available);
  void push_cv(const std::uint32_t cv[8], std::uint64_t chunks);

  std::uint32_t key_[8];
  std::uint8_t flags_ = 0;
  // Current chunk: chaining value, buffered block, position.
  std::uint32_t chunk_cv_[8];
  std::uint64_t chunk_counter_ = 0;
  std::uint8_t block_[kBlake3BlockLen] = {};
  std::uint8_t block_len_ = 0;
  std::uint8_t blocks_compressed_ = 0;
  // Chaining values of completed subtrees, largest first: one per level of
  // a 2^64-byte input, plus one pushed before merging.
  std::uint8_t cv_stack_len_ = 0;
  std::uint32_t cv_stack_[55][8];
};

// The context key of derive-key mode for a context string.
Blake3Key derive_context_key(std::string_view context);

// Derive-key material hash of at most 64 bytes: one compression, no hasher
// bookkeeping. Equal to Blake3::derive_key_material(key) over the same input
// (longer inputs are accepted and go through the hasher).
Hash32 blake3_derive_short(const Blake3Key& context_key, ByteSpan input);

// blake3_derive_short over count inputs of len bytes each, side by side in
// vector lanes where the machine has them (len <= 64; longer inputs are
// hashed one at a time). out[i] is the hash of inputs[i].
void blake3_derive_short_many(const Blake3Key& context_key, const std::uint8_t* const* inputs,
                              std::size_t len, Hash32* out, std::size_t count);

// One input of blake3_derive_many: derive-key material under a context key.
struct Blake3DeriveInput {
  const Blake3Key* context_key;
  ByteSpan bytes;
};

// Derive-key material hashes of many independent inputs of any length, their
// chunks and tree nodes compressed side by side in vector lanes: several
// times faster than one input after another for inputs of a few kilobytes.
// out[i] is the hash of inputs[i].
void blake3_derive_many(std::span<const Blake3DeriveInput> inputs, Hash32* out);

// Implementation paths. Every path gives the same bytes; the choice exists for
// tests and benchmarks. The default is the best one the processor supports.
enum class Blake3Path : std::uint8_t { kPortable, kSse41, kAvx2, kAvx512 };

bool blake3_path_supported(Blake3Path path);
// Switches every later call to `path`; false (and no change) when unsupported.
// Harmless to threads hashing meanwhile, since every path agrees.
bool blake3_force_path(Blake3Path path);
Blake3Path blake3_active_path();
// Back to the best supported path.
void blake3_reset_path();

}  // namespace l1::codec
