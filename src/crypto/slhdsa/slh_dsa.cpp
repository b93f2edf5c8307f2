// SLH-DSA key generation, signing and verification (FIPS 205, Algorithms
// 18–20, 22 and 24) for SLH-DSA-SHA2-128s.
#include <cstring>

#include "crypto/slhdsa/convert.h"
#include "crypto/slhdsa/fors.h"
#include "crypto/slhdsa/hash.h"
#include "crypto/slhdsa/hypertree.h"
#include "crypto/slhdsa/params.h"
#include "crypto/slhdsa/slhdsa_sha2_128s.h"
#include "crypto/slhdsa/xmss.h"
#include "util/secret.h"

namespace l1::crypto::slhdsa {
namespace {

// The context length travels in the single byte header[1], so 255 is the longest context that can
// be encoded; sign and verify reject anything longer.
constexpr std::size_t kMaxContextBytes = 255;

// M' = toByte(0, 1) ‖ toByte(|ctx|, 1) ‖ ctx ‖ M (Algorithm 22, line 8);
// header holds the first two bytes. ctx must be at most 255 bytes.
struct ExternalMessage {
  std::uint8_t header[2];
  ByteSpan parts[3];

  ExternalMessage(ByteSpan message, ByteSpan ctx)
      : header{0, static_cast<std::uint8_t>(ctx.size())},
        parts{ByteSpan(header, 2), ctx, message} {}
  // parts[0] points into this object's own header, so a copy would keep pointing at the source's
  // bytes; copying is therefore disabled.
  ExternalMessage(const ExternalMessage&) = delete;
  ExternalMessage& operator=(const ExternalMessage&) = delete;

  // The returned parts borrow header, ctx and message, so this object and the caller's buffers
  // must outlive any use of them.
  MessageParts m() const { return parts; }
};

// md, idx_tree and idx_leaf from the digest (Algorithm 19, lines 7–12).
struct DigestSplit {
  const std::uint8_t* md;
  std::uint64_t idx_tree;
  std::uint32_t idx_leaf;
};

DigestSplit split_digest(const std::uint8_t* digest) {
  // The digest is laid out as md, then the tree index bytes, then the leaf index bytes; the masks
  // keep the low kH − kHp bits of the tree index and the low kHp bits of the leaf index.
  const std::uint8_t* tmp_idx_tree = digest + kMdBytes;
  const std::uint8_t* tmp_idx_leaf = tmp_idx_tree + kTreeIdxBytes;
  return {digest, to_int(tmp_idx_tree, kTreeIdxBytes) & ((std::uint64_t{1} << (kH - kHp)) - 1),
          static_cast<std::uint32_t>(to_int(tmp_idx_leaf, kLeafIdxBytes) & ((1u << kHp) - 1))};
}

// The FORS key that signs the digest.
Adrs fors_address(const DigestSplit& s) {
  // The tree address is set first, then the type, then the key pair address.
  Adrs adrs;
  adrs.set_tree_address(s.idx_tree);
  adrs.set_type_and_clear(AdrsType::kForsTree);
  adrs.set_key_pair_address(s.idx_leaf);
  return adrs;
}

// slh_sign_internal (Algorithm 19). sk = SK.seed ‖ SK.prf ‖ PK.seed ‖ PK.root.
void sign_internal(MessageParts m, const std::uint8_t* sk, const std::uint8_t* addrnd,
                   std::uint8_t* sig) {
  const std::uint8_t* sk_seed = sk;
  const std::uint8_t* sk_prf = sk + kN;
  const std::uint8_t* pk_seed = sk + 2 * kN;
  const std::uint8_t* pk_root = sk + 3 * kN;

  HashContext ctx;
  // ctx is initialised with SK.seed, so it is wiped when the function exits; verify_internal
  // passes no secret and skips the wipe.
  WipeOnExit wipe_ctx(ctx);
  init_hash_context(ctx, pk_seed, sk_seed);

  // R is written straight into the first n bytes of the signature and is then hashed into the
  // digest.
  std::uint8_t* r = sig;
  PRF_msg(sk_prf, addrnd, m, r);
  std::uint8_t digest[kM];
  H_msg(r, pk_seed, pk_root, m, digest);
  const DigestSplit s = split_digest(digest);

  // The signature is laid out as R ‖ SIG_FORS ‖ SIG_HT; fors_sign also yields the FORS public key,
  // which the hypertree then signs.
  std::uint8_t* sig_fors = sig + kN;
  std::uint8_t pk_fors[kN];
  fors_sign(ctx, s.md, fors_address(s), sig_fors, pk_fors);
  ht_sign(ctx, pk_fors, s.idx_tree, s.idx_leaf, sig_fors + kForsSigBytes);
}

// slh_verify_internal (Algorithm 20); the caller has checked |SIG|.
bool verify_internal(MessageParts m, const std::uint8_t* sig, const std::uint8_t* pk) {
  const std::uint8_t* pk_seed = pk;
  const std::uint8_t* pk_root = pk + kN;
  HashContext ctx;
  init_hash_context(ctx, pk_seed, nullptr);

  const std::uint8_t* r = sig;
  const std::uint8_t* sig_fors = sig + kN;
  const std::uint8_t* sig_ht = sig_fors + kForsSigBytes;
  std::uint8_t digest[kM];
  H_msg(r, pk_seed, pk_root, m, digest);
  const DigestSplit s = split_digest(digest);

  std::uint8_t pk_fors[kN];
  fors_pk_from_sig(ctx, sig_fors, s.md, fors_address(s), pk_fors);
  // Verification succeeds only if the hypertree root rebuilt from pk_fors equals PK.root.
  return ht_verify(ctx, pk_fors, sig_ht, s.idx_tree, s.idx_leaf, pk_root);
}

}  // namespace

void keygen_internal(N sk_seed, N sk_prf, N pk_seed, PublicKeyOut pk, SecretKeyOut sk) {
  HashContext ctx;
  WipeOnExit wipe_ctx(ctx);
  init_hash_context(ctx, pk_seed.data(), sk_seed.data());
  Adrs adrs;
  // The root of the single XMSS tree on the top layer, kD − 1, is PK.root.
  adrs.set_layer_address(kD - 1);
  std::uint8_t pk_root[kN];
  xmss_node(ctx, 0, kHp, adrs, pk_root);

  std::memcpy(sk.data(), sk_seed.data(), kN);
  std::memcpy(sk.data() + kN, sk_prf.data(), kN);
  std::memcpy(sk.data() + 2 * kN, pk_seed.data(), kN);
  std::memcpy(sk.data() + 3 * kN, pk_root, kN);
  std::memcpy(pk.data(), pk_seed.data(), kN);
  std::memcpy(pk.data() + kN, pk_root, kN);
}

bool sign(SignatureOut sig, SecretKeyIn sk, ByteSpan message, ByteSpan ctx, N opt_rand) {
  // A rejected context returns before sig is written.
  if (ctx.size() > kMaxContextBytes) return false;
  const ExternalMessage m(message, ctx);
  sign_internal(m.m(), sk.data(), opt_rand.data(), sig.data());
  return true;
}

bool verify(ByteSpan pk, ByteSpan message, ByteSpan ctx, ByteSpan sig) {
  // verify_internal reads fixed offsets, so the lengths are checked here first.
  if (pk.size() != kPublicKeyBytes || sig.size() != kSignatureBytes ||
      ctx.size() > kMaxContextBytes) {
    return false;
  }
  const ExternalMessage m(message, ctx);
  return verify_internal(m.m(), sig.data(), pk.data());
}

}  // namespace l1::crypto::slhdsa
