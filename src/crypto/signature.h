// Signatures, signatures indexed by policy key, signing and verification.
#pragma once

#include <span>
#include <vector>

#include "codec/encoding.h"
#include "crypto/auth_policy.h"
#include "crypto/keypair.h"
#include "crypto/public_key.h"
#include "crypto/scheme.h"
#include "util/bytes.h"

namespace l1::crypto {

struct Signature {
  SchemeId scheme = SchemeId::kMlDsa65;
  Bytes bytes;

  bool operator==(const Signature&) const = default;
  template <class S, class Self>
  static void fields(S& s, Self& self) {
    s(codec::byte_enum(self.scheme, scheme_byte_valid), self.bytes);
  }
};

struct IndexedSig {
  std::uint8_t key_index = 0;
  Signature signature;

  bool operator==(const IndexedSig&) const = default;
  template <class S, class Self>
  static void fields(S& s, Self& self) { s(self.key_index, self.signature); }
};

// Hedged signature over message with the system's context string. A failing
// random source stops the process ("ml-dsa sign" / "slh-dsa sign").
Signature sign(const Keypair& keypair, ByteSpan message);

// Signs with every key pair whose public key is in the policy (first match),
// sorted by key index. Does not check that the threshold is reached.
std::vector<IndexedSig> sign_with(std::span<const Keypair> keypairs, const AuthPolicy& policy, ByteSpan message);

// True when sig is a valid signature of message under key. Never fails
// otherwise; safe to call from any number of threads.
bool verify(const PublicKey& key, ByteSpan message, const Signature& sig);

// True when exactly `threshold` entries with strictly increasing in-range
// indexes each verify under their key.
bool verify(const AuthPolicy& policy, ByteSpan message, std::span<const IndexedSig> sigs);

// One check of verify_many; `ok` is its answer.
struct PolicyCheck {
  const AuthPolicy* policy;
  ByteSpan message;
  std::span<const IndexedSig> sigs;
  bool ok = false;
};

// verify(policy, message, sigs) of every check, with their ML-DSA-65
// signatures verified together, which costs less per signature.
void verify_many(std::span<PolicyCheck> checks);

}  // namespace l1::crypto
