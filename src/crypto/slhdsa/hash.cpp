// SHA-256 instantiation of the SLH-DSA hash functions for n = 16.
#include "crypto/slhdsa/hash.h"

#include <algorithm>
#include <cstring>

#include "util/secret.h"

namespace l1::crypto::slhdsa {
namespace {

// ctx.seeded has already absorbed one full block holding PK.seed and zeros, and the padding
// lengths below count it.
constexpr std::size_t kSeedBlockBytes = kSha256BlockBytes;

// The padding of a message of len bytes (n or 2n) that follows ADRSc and the
// PK.seed block, in place in an otherwise zero block.
constexpr std::array<std::uint8_t, kSha256BlockBytes> padding_template(std::size_t len) {
  std::array<std::uint8_t, kSha256BlockBytes> block{};
  // For len = n = 16: used = 22 + 16 = 38, 0x80 goes at byte 38, and the length is (64 + 38)·8 =
  // 816 bits, big-endian in bytes 56 to 63.
  const std::size_t used = kAdrscBytes + len;
  block[used] = 0x80;
  const std::uint64_t bits = (kSeedBlockBytes + used) * 8;
  for (int i = 0; i < 8; ++i) block[56 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  return block;
}

constexpr auto kPaddingN = padding_template(kN);
constexpr auto kPadding2N = padding_template(2 * kN);

// ADRSc ‖ data ‖ padding for kLenBytes = n or 2n bytes of data.
template <std::size_t kLenBytes>
inline void make_block(std::uint8_t* block, const Adrs& adrs, const std::uint8_t* data) {
  static_assert(kLenBytes == kN || kLenBytes == 2 * kN);
  // The template goes first; ADRSc and data then overwrite its leading zeros, and the reverse
  // order would erase them.
  std::memcpy(block, kLenBytes == kN ? kPaddingN.data() : kPadding2N.data(), kSha256BlockBytes);
  std::memcpy(block, adrs.compressed(), kAdrscBytes);
  std::memcpy(block + kAdrscBytes, data, kLenBytes);
}

void hash_one(const HashContext& ctx, const std::uint8_t* block, std::uint8_t* out) {
  // A batch of one.
  sha256_last_block_trunc16(ctx.seeded, 1, &block, &out);
}

// count independent single-block hashes of kLenBytes-byte messages (n or 2n),
// the i-th at m + i·stride.
template <std::size_t kLenBytes>
void batch(const HashContext& ctx, std::size_t count, const Adrs* adrs, const std::uint8_t* m,
           std::size_t stride, std::uint8_t* out) {
  static_assert(kN == 16, "sha256_last_block_trunc16 truncates to 16 bytes");
  alignas(16) std::uint8_t blocks[kBatch][kSha256BlockBytes];
  const std::uint8_t* block_ptrs[kBatch];
  std::uint8_t* out_ptrs[kBatch];
  // count may exceed kBatch; each chunk of at most kBatch blocks is hashed in one call.
  for (std::size_t done = 0; done < count; done += kBatch) {
    const std::size_t c = std::min(kBatch, count - done);
    for (std::size_t i = 0; i < c; ++i) {
      // With stride 0 (PRF_batch) every block reads the same n bytes, SK.seed, and only the
      // addresses differ.
      make_block<kLenBytes>(blocks[i], adrs[done + i], m + (done + i) * stride);
      block_ptrs[i] = blocks[i];
      out_ptrs[i] = out + (done + i) * kN;
    }
    sha256_last_block_trunc16(ctx.seeded, c, block_ptrs, out_ptrs);
  }
}

}  // namespace

void init_hash_context(HashContext& ctx, const std::uint8_t* pk_seed,
                       const std::uint8_t* sk_seed) {
  // Without sk_seed the field is zeroed, so PRF then hashes zeros.
  if (sk_seed != nullptr) {
    std::memcpy(ctx.sk_seed.data(), sk_seed, kN);
  } else {
    ctx.sk_seed.fill(0);
  }
  // PK.seed followed by zeros up to one block, compressed from the IV with no padding; every F, H,
  // PRF and T_l resumes from this state.
  std::uint8_t block[kSeedBlockBytes] = {};
  std::memcpy(block, pk_seed, kN);
  ctx.seeded = kSha256Iv;
  sha256_compress(ctx.seeded, block, 1);
}

void FBlock::reset(const Adrs& adrs, const std::uint8_t* data) {
  make_block<kN>(bytes.data(), adrs, data);
}

void hash_blocks(const HashContext& ctx, std::size_t count, FBlock* const* blocks,
                 std::uint8_t* const* out) {
  const std::uint8_t* block_ptrs[kBatch];
  // block_ptrs holds kBatch entries, so count must not exceed kBatch.
  for (std::size_t i = 0; i < count; ++i) block_ptrs[i] = blocks[i]->bytes.data();
  sha256_last_block_trunc16(ctx.seeded, count, block_ptrs, out);
}

void F(const HashContext& ctx, const Adrs& adrs, const std::uint8_t* m1, std::uint8_t* out) {
  alignas(16) std::uint8_t block[kSha256BlockBytes];
  make_block<kN>(block, adrs, m1);
  hash_one(ctx, block, out);
}

void H(const HashContext& ctx, const Adrs& adrs, const std::uint8_t* m2, std::uint8_t* out) {
  alignas(16) std::uint8_t block[kSha256BlockBytes];
  make_block<2 * kN>(block, adrs, m2);
  hash_one(ctx, block, out);
}

void PRF(const HashContext& ctx, const Adrs& adrs, std::uint8_t* out) {
  // PRF is F of SK.seed; only the PRF-typed address in adrs makes it differ from a leaf hash.
  F(ctx, adrs, ctx.sk_seed.data(), out);
}

void F_batch(const HashContext& ctx, std::size_t count, const Adrs* adrs, const std::uint8_t* m,
             std::uint8_t* out) {
  batch<kN>(ctx, count, adrs, m, kN, out);
}

void H_batch(const HashContext& ctx, std::size_t count, const Adrs* adrs, const std::uint8_t* m,
             std::uint8_t* out) {
  batch<2 * kN>(ctx, count, adrs, m, 2 * kN, out);
}

void PRF_batch(const HashContext& ctx, std::size_t count, const Adrs* adrs, std::uint8_t* out) {
  batch<kN>(ctx, count, adrs, ctx.sk_seed.data(), 0, out);
}

void T_l(const HashContext& ctx, const Adrs& adrs, const std::uint8_t* ml, std::size_t l,
         std::uint8_t* out) {
  T_l_batch(ctx, 1, &adrs, ml, l, out);
}

void T_l_batch(const HashContext& ctx, std::size_t count, const Adrs* adrs, const std::uint8_t* ml,
               std::size_t l, std::uint8_t* out) {
  // ADRSc ‖ Ml ‖ padding, after the PK.seed block.
  constexpr std::size_t kMaxBytes = (kAdrscBytes + kLen * kN + 9 + 63) / 64 * 64;
  const std::size_t used = kAdrscBytes + l * kN;
  // For l = 2, used = 54 fits one block with its padding; for l = 4, used = 86 takes (86 + 72) /
  // 64 = 2.
  const std::size_t nblocks = (used + 9 + 63) / 64;
  const std::uint64_t bits = (kSeedBlockBytes + used) * 8;
  alignas(16) std::uint8_t msgs[kBatch][kMaxBytes];
  Sha256State states[kBatch];
  const std::uint8_t* msg_ptrs[kBatch] = {};
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* msg = msgs[i];
    std::memcpy(msg, adrs[i].compressed(), kAdrscBytes);
    std::memcpy(msg + kAdrscBytes, ml + i * l * kN, l * kN);
    msg[used] = 0x80;
    // Zeros between 0x80 and the 8-byte bit length that ends the last block.
    std::memset(msg + used + 1, 0, nblocks * 64 - used - 1 - 8);
    for (int b = 0; b < 8; ++b) {
      msg[nblocks * 64 - 8 + b] = static_cast<std::uint8_t>(bits >> (56 - 8 * b));
    }
    // Every lane resumes from the state that absorbed the PK.seed block.
    states[i] = ctx.seeded;
    msg_ptrs[i] = msg;
  }
  // Compressed in groups of at most kSha256MaxLanes.
  for (std::size_t i = 0; i < count; i += kSha256MaxLanes) {
    sha256_compress_many(std::min(kSha256MaxLanes, count - i), states + i, msg_ptrs + i, nblocks);
  }
  // Only the first n bytes of each digest are kept.
  for (std::size_t i = 0; i < count; ++i) sha256_digest_bytes(states[i], out + i * kN, kN);
}

// HMAC-SHA-256 keyed by SK.prf over opt_rand followed by the message parts, cut to n bytes.
void PRF_msg(const std::uint8_t* sk_prf, const std::uint8_t* opt_rand, MessageParts m,
             std::uint8_t* out) {
  // HMAC with a key shorter than the block: K0 = SK.prf ‖ zeros.
  std::uint8_t pad[kSha256BlockBytes] = {};
  std::memcpy(pad, sk_prf, kN);
  // K0 ⊕ ipad.
  for (auto& b : pad) b ^= 0x36;
  Sha256 inner;
  inner.update(pad, sizeof pad);
  inner.update(opt_rand, kN);
  for (ByteSpan part : m) inner.update(part);
  std::array<std::uint8_t, kSha256DigestBytes> digest;
  inner.finish(digest);

  // XOR with 0x36 ⊕ 0x5c turns the inner pad into K0 ⊕ opad without rebuilding K0.
  for (auto& b : pad) b ^= 0x36 ^ 0x5c;
  Sha256 outer;
  outer.update(pad, sizeof pad);
  outer.update(digest);
  outer.finish(digest);
  std::memcpy(out, digest.data(), kN);
  // The pad still holds the key bits, so it is wiped.
  wipe(pad, sizeof pad);
}

void H_msg(const std::uint8_t* r, const std::uint8_t* pk_seed, const std::uint8_t* pk_root,
           MessageParts m, std::uint8_t* out) {
  // MGF1 seed: R ‖ PK.seed ‖ SHA-256(R ‖ PK.seed ‖ PK.root ‖ M), then counter 0.
  std::uint8_t seed[2 * kN + kSha256DigestBytes + 4] = {};
  std::memcpy(seed, r, kN);
  std::memcpy(seed + kN, pk_seed, kN);
  Sha256 inner;
  inner.update(seed, 2 * kN);
  inner.update(pk_root, kN);
  for (ByteSpan part : m) inner.update(part);
  inner.finish(std::span<std::uint8_t, kSha256DigestBytes>(seed + 2 * kN, kSha256DigestBytes));

  // m = 30 bytes: the first MGF1 output block is enough.
  static_assert(kM <= kSha256DigestBytes);
  // One hash over R, PK.seed, the inner digest and the counter; its first kM bytes are the output.
  const auto block = sha256(ByteSpan(seed, sizeof seed));
  std::memcpy(out, block.data(), kM);
}

}  // namespace l1::crypto::slhdsa
