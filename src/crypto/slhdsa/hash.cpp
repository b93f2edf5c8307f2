// SHA-256 instantiation of the SLH-DSA hash functions for n = 16.
#include "crypto/slhdsa/hash.h"

#include <cstring>

#include "util/secret.h"

namespace l1::crypto::slhdsa {
namespace {

constexpr std::size_t kSeedBlockBytes = kSha256BlockBytes;

// ADRSc ‖ data (len bytes) ‖ padding for a message that follows the PK.seed
// block; len + 22 + 9 must fit in one block.
void make_block(std::uint8_t* block, const Adrs& adrs, const std::uint8_t* data,
                std::size_t len) {
  std::memcpy(block, adrs.compressed(), kAdrscBytes);
  std::memcpy(block + kAdrscBytes, data, len);
  const std::size_t used = kAdrscBytes + len;
  block[used] = 0x80;
  std::memset(block + used + 1, 0, kSha256BlockBytes - 8 - used - 1);
  const std::uint64_t bits = (kSeedBlockBytes + used) * 8;
  for (int i = 0; i < 8; ++i) block[56 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
}

void hash_one(const HashContext& ctx, const std::uint8_t* block, std::uint8_t* out) {
  Sha256State s = ctx.seeded;
  sha256_compress(s, block, 1);
  sha256_digest_bytes(s, out, kN);
}

void hash_two(const HashContext& ctx, const std::uint8_t* block0, std::uint8_t* out0,
              const std::uint8_t* block1, std::uint8_t* out1) {
  Sha256State s0 = ctx.seeded;
  Sha256State s1 = ctx.seeded;
  sha256_compress_x2(s0, block0, s1, block1, 1);
  sha256_digest_bytes(s0, out0, kN);
  sha256_digest_bytes(s1, out1, kN);
}

}  // namespace

void init_hash_context(HashContext& ctx, const std::uint8_t* pk_seed,
                       const std::uint8_t* sk_seed) {
  std::memcpy(ctx.pk_seed.data(), pk_seed, kN);
  if (sk_seed != nullptr) {
    std::memcpy(ctx.sk_seed.data(), sk_seed, kN);
  } else {
    ctx.sk_seed.fill(0);
  }
  std::uint8_t block[kSeedBlockBytes] = {};
  std::memcpy(block, pk_seed, kN);
  ctx.seeded = kSha256Iv;
  sha256_compress(ctx.seeded, block, 1);
}

void FBlock::reset(const Adrs& adrs, const std::uint8_t* data) {
  make_block(bytes.data(), adrs, data, kN);
}

void hash_block(const HashContext& ctx, const FBlock& block, std::uint8_t* out) {
  hash_one(ctx, block.bytes.data(), out);
}

void hash_block_x2(const HashContext& ctx, const FBlock& block0, std::uint8_t* out0,
                   const FBlock& block1, std::uint8_t* out1) {
  hash_two(ctx, block0.bytes.data(), out0, block1.bytes.data(), out1);
}

void F(const HashContext& ctx, const Adrs& adrs, const std::uint8_t* m1, std::uint8_t* out) {
  alignas(16) std::uint8_t block[kSha256BlockBytes];
  make_block(block, adrs, m1, kN);
  hash_one(ctx, block, out);
}

void H(const HashContext& ctx, const Adrs& adrs, const std::uint8_t* m2, std::uint8_t* out) {
  alignas(16) std::uint8_t block[kSha256BlockBytes];
  make_block(block, adrs, m2, 2 * kN);
  hash_one(ctx, block, out);
}

void PRF(const HashContext& ctx, const Adrs& adrs, std::uint8_t* out) {
  F(ctx, adrs, ctx.sk_seed.data(), out);
}

void F_x2(const HashContext& ctx, const Adrs& adrs0, const std::uint8_t* m0, std::uint8_t* out0,
          const Adrs& adrs1, const std::uint8_t* m1, std::uint8_t* out1) {
  alignas(16) std::uint8_t block0[kSha256BlockBytes];
  alignas(16) std::uint8_t block1[kSha256BlockBytes];
  make_block(block0, adrs0, m0, kN);
  make_block(block1, adrs1, m1, kN);
  hash_two(ctx, block0, out0, block1, out1);
}

void H_x2(const HashContext& ctx, const Adrs& adrs0, const std::uint8_t* m0, std::uint8_t* out0,
          const Adrs& adrs1, const std::uint8_t* m1, std::uint8_t* out1) {
  alignas(16) std::uint8_t block0[kSha256BlockBytes];
  alignas(16) std::uint8_t block1[kSha256BlockBytes];
  make_block(block0, adrs0, m0, 2 * kN);
  make_block(block1, adrs1, m1, 2 * kN);
  hash_two(ctx, block0, out0, block1, out1);
}

void PRF_x2(const HashContext& ctx, const Adrs& adrs0, std::uint8_t* out0, const Adrs& adrs1,
            std::uint8_t* out1) {
  F_x2(ctx, adrs0, ctx.sk_seed.data(), out0, adrs1, ctx.sk_seed.data(), out1);
}

void T_l(const HashContext& ctx, const Adrs& adrs, const std::uint8_t* ml, std::size_t l,
         std::uint8_t* out) {
  Sha256 h(ctx.seeded, kSeedBlockBytes);
  h.update(adrs.compressed(), kAdrscBytes);
  h.update(ml, l * kN);
  std::array<std::uint8_t, kSha256DigestBytes> digest;
  h.finish(digest);
  std::memcpy(out, digest.data(), kN);
}

void PRF_msg(const std::uint8_t* sk_prf, const std::uint8_t* opt_rand, MessageParts m,
             std::uint8_t* out) {
  // HMAC with a key shorter than the block: K0 = SK.prf ‖ zeros.
  std::uint8_t pad[kSha256BlockBytes] = {};
  std::memcpy(pad, sk_prf, kN);
  for (auto& b : pad) b ^= 0x36;
  Sha256 inner;
  inner.update(pad, sizeof pad);
  inner.update(opt_rand, kN);
  for (ByteSpan part : m) inner.update(part);
  std::array<std::uint8_t, kSha256DigestBytes> digest;
  inner.finish(digest);

  for (auto& b : pad) b ^= 0x36 ^ 0x5c;
  Sha256 outer;
  outer.update(pad, sizeof pad);
  outer.update(digest);
  outer.finish(digest);
  std::memcpy(out, digest.data(), kN);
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
  const auto block = sha256(ByteSpan(seed, sizeof seed));
  std::memcpy(out, block.data(), kM);
}

}  // namespace l1::crypto::slhdsa
