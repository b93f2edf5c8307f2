/*
 * Derives an ML-DSA-65 or SLH-DSA key pair from a 32-byte seed by hashing the seed under a
 * separate tag for each input the scheme's internal key generation takes. The secret key is wiped
 * when the pair is destroyed or move-assigned over, and a move empties its source, so only the
 * last holder of a buffer wipes it.
 */
#include "crypto/keypair.h"

#include "codec/hash.h"
#include "crypto/mldsa/mldsa65.h"
#include "crypto/slhdsa/slhdsa_sha2_128s.h"
#include "util/secret.h"

namespace l1::crypto {

Keypair Keypair::from_seed(SchemeId scheme, const Seed& seed) {
  if (scheme == SchemeId::kMlDsa65) {
    Hash32 xi = codec::hash(codec::Tag::kKeygenMlDsa65, seed);
    Bytes pk(mldsa::kPublicKeyBytes), sk(mldsa::kSecretKeyBytes);
    mldsa::keygen_internal(mldsa::Seed(xi), mldsa::PublicKeyOut(pk.data(), pk.size()),
                           mldsa::SecretKeyOut(sk.data(), sk.size()));
    // ξ alone determines the key pair, so it is wiped as soon as keygen_internal has used it.
    wipe(xi.data(), xi.size());
    return Keypair(PublicKey{SchemeId::kMlDsa65, std::move(pk)}, std::move(sk));
  }
  Hash32 sk_seed = codec::hash(codec::Tag::kKeygenSlhSkSeed, seed);
  Hash32 sk_prf = codec::hash(codec::Tag::kKeygenSlhSkPrf, seed);
  Hash32 pk_seed = codec::hash(codec::Tag::kKeygenSlhPkSeed, seed);
  Bytes pk(slhdsa::kPublicKeyBytes), sk(slhdsa::kSecretKeyBytes);
  // Only the first slhdsa::kN bytes of each 32-byte hash become a key-generation input.
  slhdsa::keygen_internal(slhdsa::N(sk_seed.data(), slhdsa::kN), slhdsa::N(sk_prf.data(), slhdsa::kN),
                          slhdsa::N(pk_seed.data(), slhdsa::kN), slhdsa::PublicKeyOut(pk.data(), pk.size()),
                          slhdsa::SecretKeyOut(sk.data(), sk.size()));
  wipe(sk_seed.data(), sk_seed.size());
  wipe(sk_prf.data(), sk_prf.size());
  return Keypair(PublicKey{SchemeId::kSlhDsaSha2_128s, std::move(pk)}, std::move(sk));
}

Keypair::Keypair(Keypair&& other) noexcept
    : public_key_(std::move(other.public_key_)), secret_key_(std::move(other.secret_key_)) {
  // The source is emptied explicitly, whatever the move left behind, so its destructor finds
  // nothing to wipe.
  other.secret_key_.clear();
}

Keypair& Keypair::operator=(Keypair&& other) noexcept {
  // Without this check, a self-move would wipe this pair's own secret key and then clear it.
  if (this != &other) {
    wipe_secret();
    public_key_ = std::move(other.public_key_);
    secret_key_ = std::move(other.secret_key_);
    other.secret_key_.clear();
  }
  return *this;
}

Keypair::~Keypair() { wipe_secret(); }

void Keypair::wipe_secret() {
  if (!secret_key_.empty()) wipe(secret_key_.data(), secret_key_.size());
}

}  // namespace l1::crypto
