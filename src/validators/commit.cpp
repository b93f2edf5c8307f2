/*
 * Checks and builds commit certificates. check_commit runs in stages: the entry list's order and
 * indexes, then each entry's signature shape while summing power, then the quorum. Only after
 * those does it flatten every signature into one batch for verify_batch. build_commit produces the
 * strictly ordered entry list that check_commit expects.
 */
#include "validators/commit.h"

#include <algorithm>

#include "codec/hash.h"
#include "validators/signature_batch.h"

namespace l1::validators {
namespace {

// Count equal to the threshold, key indexes strictly increasing and in range:
// what crypto::verify on a policy checks before any signature.
bool signature_shape_ok(const crypto::AuthPolicy& policy, std::span<const crypto::IndexedSig> sigs) {
  if (sigs.size() != policy.threshold) return false;
  // Starting below every index lets the first key index be 0. With threshold 2 and three keys,
  // indexes {0, 2} pass, while {2, 2} and {1, 0} fail.
  int previous = -1;
  for (const crypto::IndexedSig& s : sigs) {
    if (s.key_index >= policy.keys.size() || static_cast<int>(s.key_index) <= previous) return false;
    previous = s.key_index;
  }
  return true;
}

}  // namespace

Bytes Commit::encode() const { return codec::encode(*this, "encode commit"); }

Hash32 Commit::hash() const { return codec::hash(codec::Tag::kBlockLastCommit, encode()); }

std::optional<CommitFault> check_commit(const ValidatorSet& set, ChainId chain_id, std::uint64_t height,
                                        const Hash32& block, const Commit& commit) {
  using Kind = CommitFault::Kind;
  const std::vector<CommitSig>& entries = commit.signatures;

  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Strict increase also rules out repeats, so past this loop every entry names a distinct
    // validator of the set and set[...] below stays in range.
    if (i > 0 && entries[i].validator <= entries[i - 1].validator) return CommitFault{Kind::kOrder, i};
    if (entries[i].validator >= set.size()) return CommitFault{Kind::kUnknownValidator, i};
  }

  PowerSum signed_power = 0;
  std::size_t signature_count = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Validator& v = set[entries[i].validator];
    if (!signature_shape_ok(v.policy, entries[i].signatures)) return CommitFault{Kind::kSignatureShape, i};
    signed_power += v.power;
    signature_count += entries[i].signatures.size();
  }

  // Entries are distinct validators (strict order), so each counts once.
  if (!set.more_than_two_thirds(signed_power)) return CommitFault{Kind::kNoQuorum, entries.size()};

  // The batch holds every entry's signatures; entry_of[k] records which entry check k came from,
  // so a failed flag maps back to its entry.
  std::vector<SignatureCheck> checks;
  std::vector<std::size_t> entry_of;
  checks.reserve(signature_count);
  entry_of.reserve(signature_count);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const crypto::AuthPolicy& policy = set[entries[i].validator].policy;
    for (const crypto::IndexedSig& s : entries[i].signatures) {
      checks.push_back({&policy.keys[s.key_index], &s.signature});
      entry_of.push_back(i);
    }
  }
  // One message serves the whole batch because every signature is over the precommit vote hash for
  // this height, the commit's round and the block.
  const Hash32 message = vote_hash(chain_id, VoteStep::kPrecommit, height, commit.round, block);
  const std::vector<std::uint8_t> ok = verify_batch(message, checks);
  for (std::size_t k = 0; k < ok.size(); ++k) {
    if (!ok[k]) return CommitFault{Kind::kSignature, entry_of[k]};
  }
  return std::nullopt;
}

bool verify_commit(const ValidatorSet& set, ChainId chain_id, std::uint64_t height, const Hash32& block,
                   const Commit& commit) {
  return !check_commit(set, chain_id, height, block, commit).has_value();
}

Commit build_commit(std::uint32_t round, std::span<const Vote> precommits, const Hash32& block) {
  Commit commit{round, {}};
  for (const Vote& v : precommits) {
    // Nil votes never match, since an empty optional compares unequal to block.
    if (v.step != VoteStep::kPrecommit || v.round != round || v.block != block) continue;
    // Example: votes from validators 3, 1, 3 give entries [1, 3], with the first vote of 3 kept;
    // nothing here checks signatures or validator ranges.
    const bool seen = std::any_of(commit.signatures.begin(), commit.signatures.end(),
                                  [&](const CommitSig& c) { return c.validator == v.validator; });
    if (!seen) commit.signatures.push_back({v.validator, v.signatures});
  }
  std::stable_sort(commit.signatures.begin(), commit.signatures.end(),
                   [](const CommitSig& a, const CommitSig& b) { return a.validator < b.validator; });
  return commit;
}

}  // namespace l1::validators
