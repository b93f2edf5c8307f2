// Building a block as the round's proposer, from the pool's candidates and
// the evidence the node has gathered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "crypto/auth_policy.h"
#include "ledger/records/block.h"
#include "ledger/records/evidence.h"
#include "ledger/records/receipt.h"
#include "ledger/records/transaction.h"
#include "ledger/records/tx_error.h"
#include "ledger/state/chain_tip.h"
#include "validators/commit.h"

namespace l1::ledger {

struct Candidate {
  const Transaction* tx = nullptr;
  // A policy whose signatures were already verified for tx (by the pool),
  // or null; candidates without one are pre-checked in parallel.
  const crypto::AuthPolicy* verified = nullptr;
};

struct RefusedCandidate {
  std::size_t index = 0;  // position in the candidate list
  TxError error;
};

struct BuiltBlock {
  Block block;
  std::vector<Receipt> receipts;          // of the included transactions, in order
  std::vector<RefusedCandidate> refused;  // in candidate order
};

// Height tip + 1, timestamp the later of proposed_time and tip timestamp + 1,
// version 3. Of the evidence only the first 16 pieces are considered, and
// only those that apply go in. Of the candidates only the first
// max_block_txs are considered, in order; a refused one is left out (and
// reported) without another taking its place. The tip and its state are the
// same afterwards. Stops with "lenient mode does not fail" if the staking
// step somehow refuses. The block is kept in `keep` (when given) as judged,
// for import_block.
BuiltBlock build_block(ChainTip& tip, std::span<const Candidate> candidates, std::span<const Evidence> evidence,
                       const validators::Commit& last_commit, std::uint64_t proposed_time,
                       const crypto::Address& proposer, std::optional<JudgedBlock>* keep = nullptr);

}  // namespace l1::ledger
