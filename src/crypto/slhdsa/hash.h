// The hash functions of SLH-DSA-SHA2-128s (FIPS 205, section 11.2.1, security
// category 1): F, H, T_l, PRF, PRF_msg and H_msg over SHA-256 with n = 16.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/slhdsa/address.h"
#include "crypto/slhdsa/params.h"
#include "crypto/slhdsa/sha256.h"
#include "util/bytes.h"

namespace l1::crypto::slhdsa {

// The per-key values that every tweakable hash takes. F, H, T_l and PRF all
// begin with the block PK.seed ‖ toByte(0, 64 − n); its compression is done
// once here and resumed by every call.
struct HashContext {
  Sha256State seeded = {};
  std::array<std::uint8_t, kN> sk_seed = {};  // zeros when only verifying
};

// sk_seed may be null (verification).
void init_hash_context(HashContext& ctx, const std::uint8_t* pk_seed, const std::uint8_t* sk_seed);

// A message M given as the concatenation of its parts (M' = 0 ‖ |ctx| ‖ ctx ‖ M
// is hashed without being copied together).
using MessageParts = std::span<const ByteSpan>;

// All n-byte values below are raw pointers to n (or 2n, l·n) bytes; in and out
// may overlap only where noted.

// F(PK.seed, ADRS, M1): M1 and out are n bytes; out may equal m1.
void F(const HashContext& ctx, const Adrs& adrs, const std::uint8_t* m1, std::uint8_t* out);
// H(PK.seed, ADRS, M2): M2 is 2n bytes; out may overlap m2.
void H(const HashContext& ctx, const Adrs& adrs, const std::uint8_t* m2, std::uint8_t* out);
// T_l(PK.seed, ADRS, Ml): Ml is l·n bytes, l <= kLen.
void T_l(const HashContext& ctx, const Adrs& adrs, const std::uint8_t* ml, std::size_t l,
         std::uint8_t* out);
// PRF(PK.seed, SK.seed, ADRS).
void PRF(const HashContext& ctx, const Adrs& adrs, std::uint8_t* out);

// How many independent calls the batch functions below hand to SHA-256 at
// once; callers that can, batch at least this many.
inline constexpr std::size_t kBatch = 16;

// count independent calls at once, so that the SHA-256 backend can interleave
// them; equal to count single calls. Call i uses adrs[i], reads its message
// at m + i·len (len = n for F, 2n for H) and writes out + i·n; out may equal m.
void F_batch(const HashContext& ctx, std::size_t count, const Adrs* adrs, const std::uint8_t* m,
             std::uint8_t* out);
void H_batch(const HashContext& ctx, std::size_t count, const Adrs* adrs, const std::uint8_t* m,
             std::uint8_t* out);
void PRF_batch(const HashContext& ctx, std::size_t count, const Adrs* adrs, std::uint8_t* out);
// Here count is at most kBatch; call i reads ml + i·l·n.
void T_l_batch(const HashContext& ctx, std::size_t count, const Adrs* adrs, const std::uint8_t* ml,
               std::size_t l, std::uint8_t* out);

// PRF_msg(SK.prf, opt_rand, M) = Trunc_n(HMAC-SHA-256(SK.prf, opt_rand ‖ M)).
void PRF_msg(const std::uint8_t* sk_prf, const std::uint8_t* opt_rand, MessageParts m,
             std::uint8_t* out);
// H_msg(R, PK.seed, PK.root, M) = MGF1-SHA-256(R ‖ PK.seed ‖ SHA-256(R ‖ PK.seed ‖
// PK.root ‖ M), m): out is m = 30 bytes.
void H_msg(const std::uint8_t* r, const std::uint8_t* pk_seed, const std::uint8_t* pk_root,
           MessageParts m, std::uint8_t* out);

// The last block of F or PRF, the one after the PK.seed block: ADRSc ‖ n
// bytes ‖ SHA-256 padding. WOTS chains keep one per chain in flight and only
// rewrite the hash address and the n data bytes between steps.
struct FBlock {
  alignas(16) std::array<std::uint8_t, kSha256BlockBytes> bytes;

  // ADRSc of adrs, then n bytes of data.
  void reset(const Adrs& adrs, const std::uint8_t* data);
  std::uint8_t* data() { return bytes.data() + kAdrscBytes; }
  // Rewrites the low byte of the hash address (the last byte of ADRSc); the
  // other three bytes stay as reset() wrote them.
  void set_hash_address_low(std::uint8_t j) { bytes[kAdrscBytes - 1] = j; }
};

// Trunc_n of the hash of count prepared blocks (count <= kBatch), all at once.
// out[i] may point into blocks[i].
void hash_blocks(const HashContext& ctx, std::size_t count, FBlock* const* blocks,
                 std::uint8_t* const* out);

}  // namespace l1::crypto::slhdsa
