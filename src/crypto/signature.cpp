/*
 * Signs and verifies under the one fixed context string of both schemes. Single verification
 * checks the scheme and both lengths before any arithmetic, then dispatches by scheme. Policy
 * verification demands exactly the threshold count of entries with strictly increasing indexes.
 * verify_many runs the cheap checks and every SLH-DSA signature one by one, gathers ML-DSA-65
 * signatures into one batched call, and passes each key's cached H(pk) in and any result back out.
 */
#include "crypto/signature.h"

#include <algorithm>
#include <vector>

#include "crypto/mldsa/mldsa65.h"
#include "crypto/slhdsa/slhdsa_sha2_128s.h"
#include "util/fatal.h"
#include "util/os_random.h"
#include "util/secret.h"

namespace l1::crypto {
namespace {

ByteSpan context() { return as_bytes(kSignatureContext); }

}  // namespace

Signature sign(const Keypair& keypair, ByteSpan message) {
  // The output buffer is sized for the scheme before the signing call writes into it.
  Signature sig{keypair.scheme(), Bytes(signature_length(keypair.scheme()))};
  ByteSpan sk = keypair.secret_key();
  if (keypair.scheme() == SchemeId::kMlDsa65) {
    std::array<std::uint8_t, mldsa::kRndBytes> rnd{};
    if (!os_random(rnd)) fatal("ml-dsa sign: ML-DSA.Sign: random number generator failed");
    mldsa::sign(mldsa::SignatureOut(sig.bytes.data(), sig.bytes.size()),
                mldsa::SecretKeyIn(sk.data(), mldsa::kSecretKeyBytes), message, context(), rnd);
    // The per-signature randomness is wiped once the signature is made.
    wipe(rnd.data(), rnd.size());
  } else {
    std::array<std::uint8_t, slhdsa::kN> opt_rand{};
    if (!os_random(opt_rand)) fatal("slh-dsa sign");
    slhdsa::sign(slhdsa::SignatureOut(sig.bytes.data(), sig.bytes.size()),
                 slhdsa::SecretKeyIn(sk.data(), slhdsa::kSecretKeyBytes), message, context(), opt_rand);
    wipe(opt_rand.data(), opt_rand.size());
  }
  return sig;
}

std::vector<IndexedSig> sign_with(std::span<const Keypair> keypairs, const AuthPolicy& policy, ByteSpan message) {
  std::vector<IndexedSig> out;
  for (const Keypair& kp : keypairs) {
    // PublicKey equality ignores the digest, whose == is always true, so a key matches on scheme
    // and bytes; duplicate policy keys yield the first index.
    auto it = std::find(policy.keys.begin(), policy.keys.end(), kp.public_key());
    if (it == policy.keys.end()) continue;
    out.push_back({static_cast<std::uint8_t>(it - policy.keys.begin()), sign(kp, message)});
  }
  // Stable, so two key pairs matching the same index stay in key-pair order.
  std::stable_sort(out.begin(), out.end(),
                   [](const IndexedSig& a, const IndexedSig& b) { return a.key_index < b.key_index; });
  return out;
}

namespace {

// What a signature must match before any arithmetic: the key's scheme and
// both lengths.
bool fits(const PublicKey& key, const Signature& sig) {
  // For ML-DSA-65 the key must also decode; a mismatched scheme fails before any length is
  // compared.
  return sig.scheme == key.scheme && key.key.size() == public_key_length(key.scheme) &&
         sig.bytes.size() == signature_length(key.scheme) &&
         (key.scheme != SchemeId::kMlDsa65 || mldsa::public_key_decodes(key.key));
}

// Exactly `threshold` entries with strictly increasing in-range indexes.
bool well_formed(const AuthPolicy& policy, std::span<const IndexedSig> sigs) {
  // An exact count: with threshold 2, three entries fail as surely as one.
  if (sigs.size() != policy.threshold) return false;
  int previous = -1;
  for (const IndexedSig& entry : sigs) {
    if (entry.key_index >= policy.keys.size()) return false;
    // previous starts at -1, so index 0 may come first; 0,2 passes while 2,2 or 2,0 fail.
    if (static_cast<int>(entry.key_index) <= previous) return false;
    previous = entry.key_index;
  }
  return true;
}

}  // namespace

bool verify(const PublicKey& key, ByteSpan message, const Signature& sig) {
  if (!fits(key, sig)) return false;
  if (key.scheme == SchemeId::kMlDsa65) return mldsa::verify(key.key, message, context(), sig.bytes);
  return slhdsa::verify(key.key, message, context(), sig.bytes);
}

bool verify(const AuthPolicy& policy, ByteSpan message, std::span<const IndexedSig> sigs) {
  if (!well_formed(policy, sigs)) return false;
  // Stops at the first signature that does not verify.
  for (const IndexedSig& entry : sigs) {
    if (!verify(policy.keys[entry.key_index], message, entry.signature)) return false;
  }
  return true;
}

void verify_many(std::span<PolicyCheck> checks) {
  struct MlDsa {
    std::size_t check;
    const PublicKey* key;
    const Signature* sig;
  };
  std::vector<MlDsa> found;
  found.reserve(checks.size());
  for (std::size_t i = 0; i < checks.size(); ++i) {
    PolicyCheck& c = checks[i];
    c.ok = well_formed(*c.policy, c.sigs);
    // The loop stops at the first failure, but ML-DSA entries queued before it are still verified
    // in the batch.
    for (std::size_t k = 0; c.ok && k < c.sigs.size(); ++k) {
      const PublicKey& key = c.policy->keys[c.sigs[k].key_index];
      const Signature& sig = c.sigs[k].signature;
      if (!fits(key, sig)) {
        c.ok = false;
      } else if (key.scheme == SchemeId::kMlDsa65) {
        found.push_back({i, &key, &sig});
      } else {
        // SLH-DSA is verified at once; false ends this check's loop.
        c.ok = slhdsa::verify(key.key, c.message, context(), sig.bytes);
      }
    }
  }
  // Keys verified before lend their H(pk); the others keep theirs now.
  std::vector<std::array<std::uint8_t, KeyDigest::kBytes>> digests(found.size());
  // items[j].tr points into digests[j], so digests must stay alive through the batch call.
  std::vector<mldsa::VerifyItem> items(found.size());
  for (std::size_t j = 0; j < found.size(); ++j) {
    const MlDsa& f = found[j];
    items[j] = {f.key->key, checks[f.check].message, context(), f.sig->bytes};
    items[j].tr = digests[j].data();
    // tr_known is true only when the key already held a digest, which is copied into digests[j].
    items[j].tr_known = f.key->digest.get(digests[j]);
  }
  mldsa::verify_many(items);
  for (std::size_t j = 0; j < found.size(); ++j) {
    // One failed ML-DSA signature fails its whole check; a success never sets ok back to true.
    if (!items[j].ok) checks[found[j].check].ok = false;
    // put leaves a key's digest alone once one is stored.
    if (items[j].tr_known) found[j].key->digest.put(digests[j]);
  }
}

}  // namespace l1::crypto
