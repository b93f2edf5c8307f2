// What a block takes of each transaction's encoding: its id and signing hash
// (both of one body encoding), its witness hash and its encoded size, and
// whether a policy the witness reveals belongs to the sender, computed in
// one pass so that each is hashed once per block.
#pragma once

#include <cstddef>
#include <span>

#include "ledger/records/transaction.h"
#include "util/bytes.h"

namespace l1::ledger {

struct TxDigest {
  Hash32 id{};
  Hash32 sighash{};
  Hash32 witness_hash{};
  std::size_t size = 0;  // of the transaction's encoding
  // The witness reveals a policy that is valid and whose address is the
  // sender's: what resolving it checks, settled ahead of the state.
  bool reveal_checked = false;
};

struct TxParts {
  const TxBody* body;
  const Witness* witness;
};

// The digest of every transaction, out[i] of txs[i], with all their hashes
// computed side by side: several times faster than one by one for a dozen
// or more. `scratch` holds the encodings; reusing it saves allocations.
void digest_transactions(std::span<const TxParts> txs, TxDigest* out, Bytes& scratch);

TxDigest digest_transaction(const TxBody& body, const Witness& witness, Bytes& scratch);

// Length of the encoding of the transaction made of body and witness.
std::size_t transaction_size(const TxBody& body, const Witness& witness);

}  // namespace l1::ledger
