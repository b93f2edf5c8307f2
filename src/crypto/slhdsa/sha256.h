// SHA-256 (FIPS 180-4): the compression function, with a SHA-NI path chosen
// at run time (SIMD128 in the browser's build), and a streaming hasher on top
// of it.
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

// K of FIPS 180-4 section 4.2.2, one per round.
alignas(64) inline constexpr std::uint32_t kSha256K[64] = {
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

// kSimd128 exists only in the WebAssembly build with SIMD128.
enum class Sha256Backend : std::uint8_t { kPortable, kShaNi, kSimd128 };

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
