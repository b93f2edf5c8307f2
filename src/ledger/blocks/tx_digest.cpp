/*
 * Hashes a batch of transactions in a single hash_many call. Each body and witness is encoded into
 * one scratch buffer, with offsets recorded. The body slice is hashed twice under different tags
 * to give the id and the signing hash, and the witness slice gives the witness hash. For each
 * valid revealed policy, its slice is hashed as an address and compared with the sender.
 */
#include "ledger/blocks/tx_digest.h"

#include <vector>

#include "codec/encoding.h"
#include "codec/hash.h"

namespace l1::ledger {

void digest_transactions(std::span<const TxParts> txs, TxDigest* out, Bytes& scratch) {
  // Every encoding goes into scratch before any span into it is taken: it
  // may move while it grows.
  struct Offsets {
    std::size_t body, witness, end, policy_len;
  };
  std::vector<Offsets> at(txs.size());
  std::size_t reveals = 0;
  scratch.clear();
  for (std::size_t i = 0; i < txs.size(); ++i) {
    at[i].body = scratch.size();
    codec::encode_into(scratch, *txs[i].body, "encode tx body");
    at[i].witness = scratch.size();
    codec::encode_into(scratch, *txs[i].witness, "encode witness");
    at[i].end = scratch.size();
    // A present optional is a 1 byte followed by the value's encoding.
    const std::optional<crypto::AuthPolicy>& policy = txs[i].witness->policy;
    // A policy with a problem gets length 0, so it is never hashed and reveal_checked stays false.
    at[i].policy_len = policy && !policy->problem() ? codec::encoded_size(*policy) : 0;
    if (at[i].policy_len > 0) ++reveals;
  }
  const auto slice = [&](std::size_t from, std::size_t to) { return ByteSpan(scratch.data() + from, to - from); };
  std::vector<codec::TaggedBytes> inputs;
  // This holds three hashes per transaction, followed by one address hash per reveal.
  inputs.reserve(3 * txs.size() + reveals);
  for (std::size_t i = 0; i < txs.size(); ++i) {
    inputs.push_back({codec::Tag::kTxId, slice(at[i].body, at[i].witness)});
    inputs.push_back({codec::Tag::kTxSighash, slice(at[i].body, at[i].witness)});
    inputs.push_back({codec::Tag::kTxWitness, slice(at[i].witness, at[i].end)});
  }
  for (std::size_t i = 0; i < txs.size(); ++i) {
    if (at[i].policy_len > 0) {
      // Skipping one byte past the witness start assumes the policy is the first field of the
      // witness encoding.
      inputs.push_back({codec::Tag::kAddress, slice(at[i].witness + 1, at[i].witness + 1 + at[i].policy_len)});
    }
  }
  std::vector<Hash32> hashes(inputs.size());
  codec::hash_many(inputs, hashes.data());
  // The address hashes follow the 3n fixed ones in transaction order. For two transactions where
  // only the second reveals a policy, hashes[6] is compared with the second's sender.
  std::size_t address = 3 * txs.size();
  for (std::size_t i = 0; i < txs.size(); ++i) {
    out[i].id = hashes[3 * i];
    out[i].sighash = hashes[3 * i + 1];
    out[i].witness_hash = hashes[3 * i + 2];
    out[i].size = at[i].end - at[i].body;
    // Short-circuit evaluation advances `address` only for transactions with a reveal, which keeps
    // it in step with the order the inputs were pushed.
    out[i].reveal_checked = at[i].policy_len > 0 && hashes[address++] == txs[i].body->from;
  }
}

TxDigest digest_transaction(const TxBody& body, const Witness& witness, Bytes& scratch) {
  const TxParts parts{&body, &witness};
  TxDigest d;
  digest_transactions(std::span<const TxParts>(&parts, 1), &d, scratch);
  return d;
}

std::size_t transaction_size(const TxBody& body, const Witness& witness) {
  // This gives the same length that digest_transactions reports as `size`.
  return codec::encoded_size(body) + codec::encoded_size(witness);
}

}  // namespace l1::ledger
