/*
 * Builds the next block from the tip: fills in the header, then runs `begin_block` in lenient mode
 * so failing evidence is dropped instead of refusing the block. Candidates the pool has not
 * verified get their signatures checked in parallel. Each candidate is applied in turn, and
 * refused ones are recorded and left out. The changes are written only to compute the state root
 * and are then undone, so the tip's state ends as it began.
 */
#include "ledger/block_builder.h"

#include <algorithm>
#include <optional>

#include "ledger/block_apply.h"
#include "ledger/execution.h"
#include "ledger/fixed_entries.h"
#include "ledger/limits.h"
#include "ledger/pending_state.h"
#include "util/fatal.h"

namespace l1::ledger {

BuiltBlock build_block(ChainTip& tip, std::span<const Candidate> candidates, std::span<const Evidence> evidence,
                       const validators::Commit& last_commit, std::uint64_t proposed_time,
                       const crypto::Address& proposer) {
  BuiltBlock built;
  Header& h = built.block.header;
  h.version = kBlockVersion;
  h.chain_id = tip.chain_id;
  h.height = tip.height + 1;
  h.parent = tip.hash;
  // The timestamp is forced past the tip's, which `apply_block` requires.
  h.timestamp = std::max(proposed_time, tip.timestamp + 1);
  h.proposer = proposer;
  built.block.last_commit = last_commit;

  Registry registry = read_registry<Registry>(tip.state);
  PendingState pending(tip.state);
  const StakingContext staking{tip.params, h.height, h.timestamp, tip.chain_id};
  // Evidence is trimmed before `begin_block`, so the returned indices point into the trimmed span.
  evidence = evidence.first(std::min(evidence.size(), kMaxBlockEvidence));
  Result<std::vector<std::size_t>, BlockError> begun =
      begin_block(tip, pending, registry, staking, last_commit, evidence, BeginBlockMode::kLenient);
  if (!begun) fatal("lenient mode does not fail");
  for (std::size_t i : *begun) built.block.evidence.push_back(evidence[i]);

  // Only the first `max_block_txs` candidates are considered; any beyond that are neither applied
  // nor listed as refused.
  candidates = candidates.first(std::min<std::size_t>(candidates.size(), tip.params.max_block_txs));
  // Candidates the pool did not verify get their signatures checked on the
  // worker pool first, unless a cheap check will refuse them anyway.
  std::vector<const Transaction*> to_check(candidates.size(), nullptr);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Transaction& tx = *candidates[i].tx;
    if (candidates[i].verified == nullptr && tx.body.chain_id == tip.chain_id && tx.size() <= kMaxTxBytes) {
      to_check[i] = &tx;
    }
  }
  const std::vector<std::optional<crypto::AuthPolicy>> checked = precheck_transactions(tip.state, to_check);

  const ChainContext chain = tip.chain();
  BlockContext context{proposer, 0, h.height, h.timestamp, 0, h.version};
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Transaction& tx = *candidates[i].tx;
    // The pool's verified policy comes first, then the parallel precheck, and otherwise null.
    const crypto::AuthPolicy* policy = candidates[i].verified ? candidates[i].verified
                                       : checked[i]            ? &*checked[i]
                                                               : nullptr;
    Result<Receipt, TxError> receipt = apply_transaction(chain, pending, registry, tx, tx.size(), context, policy);
    if (!receipt) {
      // A refusal is stored with its candidate index and the candidate is skipped; the block is
      // still built.
      built.refused.push_back({i, receipt.error()});
      continue;
    }
    built.block.bodies.push_back(tx.body);
    built.block.witnesses.push_back(tx.witness);
    built.receipts.push_back(std::move(receipt).value());
  }

  StateUndo undo;
  h.state_root = write_block_changes(tip.state, pending, registry, receipts_root(built.receipts), undo);
  // Restoring right after computing the root leaves the tip's tree unchanged.
  undo.restore(tip.state);

  h.last_commit = last_commit.hash();
  // The header roots are computed last, once the evidence, bodies and witnesses are final.
  h.evidence_root = built.block.evidence_root();
  h.tx_root = built.block.tx_root();
  h.witness_root = built.block.witness_root();
  return built;
}

}  // namespace l1::ledger
