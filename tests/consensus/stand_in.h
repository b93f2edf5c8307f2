// Cheap stand-ins for consensus tests: keys whose "signatures" are a keyed
// 64-bit mix (fast enough for thousands of simulated heights, also under the
// sanitizers), a checker with the same shape rules as the real one, and
// small blocks whose validity is a visible mark in the header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "consensus/signature_checker.h"
#include "consensus/signer.h"
#include "crypto/auth_policy.h"
#include "crypto/signature.h"
#include "ledger/records/block.h"
#include "validators/commit.h"
#include "validators/validator_set.h"
#include "validators/vote.h"

namespace l1::consensus::testing {

inline std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// The stand-in signature of `message` under a key: 8 bytes.
inline Bytes stand_in_signature(const crypto::PublicKey& key, const Hash32& message) {
  std::uint64_t h = 0x6a09e667f3bcc908ULL ^ key.key.size();
  for (std::uint8_t b : key.key) h = mix64(h ^ b);
  for (std::size_t i = 0; i < message.size(); i += 8) {
    std::uint64_t word = 0;
    for (std::size_t k = 0; k < 8; ++k) word |= static_cast<std::uint64_t>(message[i + k]) << (8 * k);
    h = mix64(h ^ word);
  }
  Bytes out(8);
  for (std::size_t k = 0; k < 8; ++k) out[k] = static_cast<std::uint8_t>(h >> (8 * k));
  return out;
}

// Validator i's stand-in key: 8 bytes naming it.
inline crypto::PublicKey stand_in_key(std::size_t i) {
  Bytes key(8, 0);
  for (std::size_t k = 0; k < 8; ++k) key[k] = static_cast<std::uint8_t>((i + 1) >> (8 * k));
  key[7] = 0x5a;
  return {crypto::SchemeId::kMlDsa65, key};
}

inline crypto::AuthPolicy stand_in_policy(std::size_t i) { return crypto::AuthPolicy::single(stand_in_key(i)); }

inline std::vector<crypto::IndexedSig> stand_in_sign(const crypto::AuthPolicy& policy, const Hash32& message) {
  std::vector<crypto::IndexedSig> out;
  for (std::size_t k = 0; k < policy.keys.size(); ++k) {
    out.push_back({static_cast<std::uint8_t>(k), {policy.keys[k].scheme, stand_in_signature(policy.keys[k], message)}});
  }
  return out;
}

inline Signer stand_in_signer(std::size_t i) {
  crypto::AuthPolicy policy = stand_in_policy(i);
  return Signer(policy, [policy](const Hash32& message) { return stand_in_sign(policy, message); });
}

class StandInChecker final : public SignatureChecker {
 public:
  bool verify(const crypto::AuthPolicy& policy, const Hash32& message,
              std::span<const crypto::IndexedSig> signatures) const override {
    if (signatures.size() != policy.threshold) return false;
    int previous = -1;
    for (const crypto::IndexedSig& s : signatures) {
      if (s.key_index >= policy.keys.size() || static_cast<int>(s.key_index) <= previous) return false;
      previous = s.key_index;
      const crypto::PublicKey& key = policy.keys[s.key_index];
      if (s.signature.scheme != key.scheme || s.signature.bytes != stand_in_signature(key, message)) return false;
    }
    return true;
  }

  // The checks of validators::verify_commit with stand-in signatures and a
  // quorum test of its own.
  bool verify_commit(const validators::ValidatorSet& set, validators::ChainId chain_id, std::uint64_t height,
                     const Hash32& block, const validators::Commit& commit) const override {
    validators::PowerSum power = 0;
    const Hash32 message =
        validators::vote_hash(chain_id, validators::VoteStep::kPrecommit, height, commit.round, block);
    for (std::size_t i = 0; i < commit.signatures.size(); ++i) {
      const validators::CommitSig& entry = commit.signatures[i];
      if (i > 0 && entry.validator <= commit.signatures[i - 1].validator) return false;
      if (entry.validator >= set.size()) return false;
      if (!verify(set[entry.validator].policy, message, entry.signatures)) return false;
      power += set[entry.validator].power;
    }
    // Counted here rather than through the quorum helper, which the code
    // under test shares.
    validators::PowerSum total = 0;
    for (const validators::Validator& v : set.validators) total += v.power;
    return 3 * power > 2 * total;
  }
};

inline const StandInChecker& stand_in_checker() {
  static const StandInChecker checker;
  return checker;
}

inline validators::ValidatorSet stand_in_set(std::span<const validators::Power> powers) {
  validators::ValidatorSet set;
  for (std::size_t i = 0; i < powers.size(); ++i) set.validators.push_back({stand_in_policy(i), powers[i], 0});
  return set;
}

// The mark in state_root[0] that the stand-in judge reads.
inline constexpr std::uint8_t kValidMark = 0x01;
inline constexpr std::uint8_t kInvalidMark = 0xbd;

// An empty block whose roots match its (empty) body and carried commit;
// `salt` makes otherwise equal blocks differ.
inline ledger::Block stand_in_block(validators::ChainId chain_id, std::uint64_t height, const Hash32& parent,
                                    std::uint64_t timestamp, const crypto::Address& proposer,
                                    validators::Commit last_commit, bool valid, std::uint64_t salt = 0) {
  ledger::Block b;
  b.header.chain_id = chain_id;
  b.header.height = height;
  b.header.parent = parent;
  b.header.timestamp = timestamp;
  b.header.proposer = proposer;
  b.last_commit = std::move(last_commit);
  b.header.last_commit = b.last_commit.hash();
  b.header.evidence_root = b.evidence_root();
  b.header.tx_root = b.tx_root();
  b.header.witness_root = b.witness_root();
  b.header.state_root[0] = valid ? kValidMark : kInvalidMark;
  for (std::size_t k = 0; k < 8; ++k) b.header.state_root[8 + k] = static_cast<std::uint8_t>(salt >> (8 * k));
  return b;
}

inline bool marked_valid(const ledger::Block& b) { return b.header.state_root[0] == kValidMark; }

}  // namespace l1::consensus::testing
