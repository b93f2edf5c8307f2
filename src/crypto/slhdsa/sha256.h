// SHA-256 (FIPS 180-4): the compression function, with a SHA-NI path chosen
// at run time, and a streaming hasher on top of it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "util/bytes.h"

namespace l1::crypto::slhdsa {

inline constexpr std::size_t kSha256BlockBytes = 64;
inline constexpr std::size_t kSha256DigestBytes = 32;

// The eight chaining words H0..H7.
struct Sha256State {
  std::uint32_t h[8];
};

inline constexpr Sha256State kSha256Iv = {{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19}};

enum class Sha256Backend : std::uint8_t { kPortable, kShaNi };

bool sha256_backend_available(Sha256Backend backend);
// Switches the compression code for the whole process (tests and benchmarks
// use it to run the portable path). False, and nothing changes, when the CPU
// lacks the backend. Not to be called while other threads hash.
bool set_sha256_backend(Sha256Backend backend);
Sha256Backend sha256_backend();

// Full batches of sixteen last blocks (sha256_last_block_trunc16) go through
// a sixteen-stream AVX-512 kernel whatever the backend, where the CPU has it:
// on by default. Tests turn it off to cover a backend alone. False, and
// nothing changes, when the CPU lacks it.
bool sha256_x16_available();
bool set_sha256_x16(bool on);
bool sha256_x16();

// Compresses nblocks consecutive 64-byte blocks into the state.
void sha256_compress(Sha256State& state, const std::uint8_t* blocks, std::size_t nblocks);

// At most this many streams go through sha256_compress_many() at once.
inline constexpr std::size_t kSha256MaxLanes = 4;

// count (1..kSha256MaxLanes) independent streams with the same block count,
// interleaved where the backend gains from it: equals count sha256_compress()
// calls with states[i] and blocks[i].
void sha256_compress_many(std::size_t count, Sha256State* states,
                          const std::uint8_t* const* blocks, std::size_t nblocks);

// Finishes count messages that share every block but their last: block i
// (64 bytes, already padded) is compressed into a copy of state and the first
// 16 bytes of digest i go to out[i]. Every SLH-DSA-SHA2-128s tweakable hash
// ends this way; streams are interleaved where the backend gains from it.
void sha256_last_block_trunc16(const Sha256State& state, std::size_t count,
                               const std::uint8_t* const* blocks, std::uint8_t* const* out);

// The portable compression, the reference every other backend must match.
void sha256_compress_portable(Sha256State& state, const std::uint8_t* blocks,
                              std::size_t nblocks);

// Writes the first out_bytes (<= 32, a multiple of 4) of the big-endian digest.
void sha256_digest_bytes(const Sha256State& state, std::uint8_t* out, std::size_t out_bytes);

// Streaming SHA-256 over any number of update() calls.
class Sha256 {
 public:
  Sha256() = default;
  // Resumes from a state reached after bytes_done bytes (a multiple of 64).
  Sha256(const Sha256State& state, std::uint64_t bytes_done)
      : state_(state), total_(bytes_done) {}

  void update(ByteSpan data);
  void update(const std::uint8_t* data, std::size_t len) { update(ByteSpan(data, len)); }
  void finish(std::span<std::uint8_t, kSha256DigestBytes> out);

 private:
  Sha256State state_ = kSha256Iv;
  std::uint64_t total_ = 0;
  std::array<std::uint8_t, kSha256BlockBytes> buffer_ = {};
};

// One-shot SHA-256.
std::array<std::uint8_t, kSha256DigestBytes> sha256(ByteSpan data);

}  // namespace l1::crypto::slhdsa
