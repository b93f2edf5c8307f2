// What a block takes of each transaction's encoding: its id and signing hash
// (both of one body encoding), its witness hash and its encoded size,
// computed in one pass so that each is hashed once per block.
#pragma once

#include <cstddef>
#include <span>

#include "ledger/transaction.h"
#include "util/bytes.h"

namespace l1::ledger {

struct TxDigest {
  Hash32 id{};
  Hash32 sighash{};
  Hash32 witness_hash{};
  std::size_t size = 0;  // of the transaction's encoding
};

// `scratch` holds the encodings; reusing it across calls saves allocations.
TxDigest digest_transaction(const TxBody& body, const Witness& witness, Bytes& scratch);

struct TxParts {
  const TxBody* body;
  const Witness* witness;
};

// digest_transaction of every transaction, out[i] of txs[i], with all their
// hashes computed side by side: several times faster for a dozen or more.
void digest_transactions(std::span<const TxParts> txs, TxDigest* out, Bytes& scratch);

// Length of the encoding of the transaction made of body and witness.
std::size_t transaction_size(const TxBody& body, const Witness& witness);

}  // namespace l1::ledger
