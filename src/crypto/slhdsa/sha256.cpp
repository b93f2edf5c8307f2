// Portable SHA-256 compression, back-end dispatch and the streaming hasher.
#include "crypto/slhdsa/sha256.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "crypto/slhdsa/sha256_shani.h"
#include "crypto/slhdsa/sha256_simd128.h"
#include "crypto/slhdsa/sha256_x16.h"

namespace l1::crypto::slhdsa {
namespace {

// r must lie in 1..31, since a shift by 32 is undefined; every call here passes 2..25.
inline std::uint32_t rotr(std::uint32_t x, int r) { return (x >> r) | (x << (32 - r)); }

inline std::uint32_t load_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
         (std::uint32_t{p[2]} << 8) | p[3];
}

// Compresses the streams one after another, with no interleaving.
void compress_many_portable(std::size_t count, Sha256State* states,
                            const std::uint8_t* const* blocks, std::size_t nblocks) {
  for (std::size_t i = 0; i < count; ++i) sha256_compress_portable(states[i], blocks[i], nblocks);
}

// Each message resumes from a fresh copy of the shared state, which stays untouched, and keeps
// words H0..H3 of its digest.
void last_block_trunc16_portable(const Sha256State& state, std::size_t count,
                                 const std::uint8_t* const* blocks, std::uint8_t* const* out) {
  for (std::size_t i = 0; i < count; ++i) {
    Sha256State s = state;
    sha256_compress_portable(s, blocks[i], 1);
    sha256_digest_bytes(s, out[i], 16);
  }
}

// A backend's three entry points: one stream, up to kSha256MaxLanes streams, and batches of last
// blocks truncated to 16 bytes.
struct Backend {
  Sha256Backend id;
  void (*one)(Sha256State&, const std::uint8_t*, std::size_t);
  void (*many)(std::size_t, Sha256State*, const std::uint8_t* const*, std::size_t);
  void (*last_trunc16)(const Sha256State&, std::size_t, const std::uint8_t* const*,
                       std::uint8_t* const*);
};

constexpr Backend kPortable = {Sha256Backend::kPortable, sha256_compress_portable,
                               compress_many_portable, last_block_trunc16_portable};
#if defined(__x86_64__)
constexpr Backend kShaNi = {Sha256Backend::kShaNi, sha256_compress_shani,
                            sha256_compress_many_shani, sha256_last_block_trunc16_shani};
#endif
#if defined(__wasm_simd128__)
// One stream gains nothing from the lanes: it stays portable.
constexpr Backend kSimd128 = {Sha256Backend::kSimd128, sha256_compress_portable,
                              sha256_compress_many_simd128, sha256_last_block_trunc16_simd128};
#endif

// Resolved on first use, so hashing during static initialisation is safe.
std::atomic<const Backend*> g_backend{nullptr};

// Null when the backend is not built for this target or, for SHA-NI, when CPUID does not report
// the extensions.
const Backend* find(Sha256Backend id) {
  switch (id) {
    case Sha256Backend::kPortable:
      return &kPortable;
    case Sha256Backend::kShaNi:
#if defined(__x86_64__)
      if (cpu_has_sha_ni()) return &kShaNi;
#endif
      return nullptr;
    case Sha256Backend::kSimd128:
#if defined(__wasm_simd128__)
      return &kSimd128;
#endif
      return nullptr;
  }
  return nullptr;
}

// The first call picks SHA-NI, then SIMD128, then portable; threads racing here all pick the same
// constant table, so relaxed ordering is enough.
const Backend& backend() {
  const Backend* b = g_backend.load(std::memory_order_relaxed);
  if (b == nullptr) [[unlikely]] {
    b = find(Sha256Backend::kShaNi);
    if (b == nullptr) b = find(Sha256Backend::kSimd128);
    if (b == nullptr) b = &kPortable;
    g_backend.store(b, std::memory_order_relaxed);
  }
  return *b;
}

bool x16_supported() {
#if defined(__x86_64__)
  return cpu_has_sha256_x16();
#else
  return false;
#endif
}

// -1 until first use, like g_backend.
std::atomic<int> g_x16{-1};

// Probes CPUID on first use only; a value already stored by set_sha256_x16 skips the probe.
bool x16_on() {
  int v = g_x16.load(std::memory_order_relaxed);
  if (v < 0) [[unlikely]] {
    v = x16_supported() ? 1 : 0;
    g_x16.store(v, std::memory_order_relaxed);
  }
  return v == 1;
}

}  // namespace

bool sha256_x16_available() { return x16_supported(); }

// Turning it off always succeeds; turning it on needs the CPU feature.
bool set_sha256_x16(bool on) {
  if (on && !x16_supported()) return false;
  g_x16.store(on ? 1 : 0, std::memory_order_relaxed);
  return true;
}

bool sha256_x16() { return x16_on(); }

bool sha256_backend_available(Sha256Backend id) { return find(id) != nullptr; }

bool set_sha256_backend(Sha256Backend id) {
  const Backend* b = find(id);
  if (b == nullptr) return false;
  g_backend.store(b, std::memory_order_relaxed);
  return true;
}

Sha256Backend sha256_backend() { return backend().id; }

void sha256_compress(Sha256State& state, const std::uint8_t* blocks, std::size_t nblocks) {
  backend().one(state, blocks, nblocks);
}

void sha256_compress_many(std::size_t count, Sha256State* states,
                          const std::uint8_t* const* blocks, std::size_t nblocks) {
  backend().many(count, states, blocks, nblocks);
}

void sha256_last_block_trunc16(const Sha256State& state, std::size_t count,
                               const std::uint8_t* const* blocks, std::uint8_t* const* out) {
#if defined(__x86_64__)
  // Whole groups of sixteen go to the AVX-512 kernel and the rest to the backend: count 21 makes
  // one x16 call and hands 5 on.
  if (count >= 16 && x16_on()) {
    for (; count >= 16; count -= 16, blocks += 16, out += 16) {
      sha256_last_block_trunc16_x16(state, blocks, out);
    }
    // Nothing left over, so the backend is not called with count 0.
    if (count == 0) return;
  }
#endif
  backend().last_trunc16(state, count, blocks, out);
}

void sha256_compress_portable(Sha256State& state, const std::uint8_t* blocks,
                              std::size_t nblocks) {
  for (; nblocks > 0; --nblocks, blocks += kSha256BlockBytes) {
    std::uint32_t w[64];
    // W[0..15] are the block's words read big-endian; W[16..63] mix earlier words through σ0 and
    // σ1.
    for (int t = 0; t < 16; ++t) w[t] = load_be32(blocks + 4 * t);
    for (int t = 16; t < 64; ++t) {
      const std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
      const std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    std::uint32_t a = state.h[0], b = state.h[1], c = state.h[2], d = state.h[3];
    std::uint32_t e = state.h[4], f = state.h[5], g = state.h[6], h = state.h[7];
    // Each round shifts the eight working variables down by one, injecting T1 into e and T1 + T2
    // into a.
    for (int t = 0; t < 64; ++t) {
      const std::uint32_t t1 =
          h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kSha256K[t] + w[t];
      const std::uint32_t t2 =
          (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // The feed-forward: the round output is added to the input state, not stored over it.
    state.h[0] += a;
    state.h[1] += b;
    state.h[2] += c;
    state.h[3] += d;
    state.h[4] += e;
    state.h[5] += f;
    state.h[6] += g;
    state.h[7] += h;
  }
}

// Only whole words are written, big-endian; out_bytes 16 yields H0..H3 and any remainder below 4
// is dropped.
void sha256_digest_bytes(const Sha256State& state, std::uint8_t* out, std::size_t out_bytes) {
  for (std::size_t i = 0; i < out_bytes / 4; ++i) {
    const std::uint32_t v = state.h[i];
    out[4 * i] = static_cast<std::uint8_t>(v >> 24);
    out[4 * i + 1] = static_cast<std::uint8_t>(v >> 16);
    out[4 * i + 2] = static_cast<std::uint8_t>(v >> 8);
    out[4 * i + 3] = static_cast<std::uint8_t>(v);
  }
}

void Sha256::update(ByteSpan data) {
  if (data.empty()) return;  // data() may be null
  const std::uint8_t* p = data.data();
  std::size_t len = data.size();
  // total_ before this call gives the bytes already buffered: after 70 bytes, used is 6 and the
  // next 58 complete the block.
  std::size_t used = total_ % kSha256BlockBytes;
  total_ += len;
  if (used != 0) {
    const std::size_t take = std::min(len, kSha256BlockBytes - used);
    std::memcpy(buffer_.data() + used, p, take);
    p += take;
    len -= take;
    // The block is still short, so it waits in buffer_ for more input.
    if (used + take < kSha256BlockBytes) return;
    sha256_compress(state_, buffer_.data(), 1);
  }
  // Whole blocks go to the compressor straight from the input, without a copy through buffer_.
  if (len >= kSha256BlockBytes) {
    const std::size_t whole = len / kSha256BlockBytes;
    sha256_compress(state_, p, whole);
    p += whole * kSha256BlockBytes;
    len -= whole * kSha256BlockBytes;
  }
  // The tail, under 64 bytes, is kept for the next update or finish.
  if (len != 0) std::memcpy(buffer_.data(), p, len);
}

// Appends 0x80, zeros and the 64-bit big-endian bit length. With 55 bytes buffered the 0x80 leaves
// used at 56 and one block suffices; with 56 it reaches 57, past the length field, so an extra
// zero-filled block is compressed first.
void Sha256::finish(std::span<std::uint8_t, kSha256DigestBytes> out) {
  const std::uint64_t bits = total_ * 8;
  std::size_t used = total_ % kSha256BlockBytes;
  buffer_[used++] = 0x80;
  if (used > kSha256BlockBytes - 8) {
    std::memset(buffer_.data() + used, 0, kSha256BlockBytes - used);
    sha256_compress(state_, buffer_.data(), 1);
    used = 0;
  }
  std::memset(buffer_.data() + used, 0, kSha256BlockBytes - 8 - used);
  // The bit count fills bytes 56..63, most significant byte first.
  for (int i = 0; i < 8; ++i) buffer_[56 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  sha256_compress(state_, buffer_.data(), 1);
  sha256_digest_bytes(state_, out.data(), kSha256DigestBytes);
}

// One update and one finish on a fresh hasher starting from kSha256Iv.
std::array<std::uint8_t, kSha256DigestBytes> sha256(ByteSpan data) {
  Sha256 h;
  h.update(data);
  std::array<std::uint8_t, kSha256DigestBytes> out;
  h.finish(out);
  return out;
}

}  // namespace l1::crypto::slhdsa
