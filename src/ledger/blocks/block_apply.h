// Checking a block against the tip and applying it to the ledger: import of
// a decided block, and the judgement a validator makes before voting. A
// block takes effect whole or not at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "crypto/auth_policy.h"
#include "ledger/records/block.h"
#include "ledger/records/block_error.h"
#include "ledger/records/receipt.h"
#include "ledger/records/transaction.h"
#include "ledger/staking/registry.h"
#include "ledger/staking/staking.h"
#include "ledger/state/chain_tip.h"
#include "ledger/state/pending_state.h"
#include "ledger/state/state_undo.h"
#include "state/state_tree.h"
#include "util/result.h"
#include "validators/commit.h"

namespace l1::ledger {

// How far a proposed block's timestamp may run ahead of the local clock.
inline constexpr std::uint64_t kMaxClockAheadMs = 10'000;

// A block whose changes are in the tip's tree but whose tip has not moved.
struct AppliedBlock {
  std::vector<Receipt> receipts;
  Hash32 state_root{};
  Registry registry;  // as the block left it
  StateUndo undo;
  // The accounts the block read or changed, for the next block if this one
  // becomes the tip.
  PendingState::Decoded decoded;
};

// What judging a block learned: importing that block onto the same tip then
// needs no second execution.
struct JudgedBlock {
  Hash32 parent{};  // the tip it was judged on
  Hash32 hash{};    // of the block
  AppliedBlock applied;
  StateUndo redo;  // the block's values of every key it changed
};

enum class BeginBlockMode : std::uint8_t {
  kStrict,   // a bad piece of evidence refuses the block
  kLenient,  // a bad piece is skipped (building our own block)
};

// The staking work that precedes a block's transactions: one proposer
// rotation step, release of due unbonding (credited in `pending`), the
// missed-block update over the set that decided the tip against the carried
// commit (none for block 1), then the evidence in order. Answers the positions of the pieces
// that applied; only strict mode can fail.
Result<std::vector<std::size_t>, BlockError> begin_block(const ChainTip& tip, PendingState& pending,
                                                         Registry& registry, const StakingContext& ctx,
                                                         const validators::Commit& carried,
                                                         std::span<const Evidence> evidence, BeginBlockMode mode);

// Writes a block's account and entry changes, the receipts root and the
// registry (when its encoding changed) into the tree, keeping every previous
// value in `undo`; answers the new state root.
Hash32 write_block_changes(state::StateTree& tree, const PendingState& pending, const Registry& registry,
                           const Hash32& receipts_root, StateUndo& undo);

// List root of the receipt hashes.
Hash32 receipts_root(std::span<const Receipt> receipts);

// Checks the block against the tip in the fixed order (version, chain id,
// height, parent, timestamp, proposer, last commit, size, evidence root,
// shape, tx root, witness root, evidence, transactions, state root) and
// applies it. On success the tip's tree holds the block's changes while the
// rest of the tip is unchanged; the caller either makes it the tip or undoes
// it. On error nothing has changed.
Result<AppliedBlock, BlockError> apply_block(ChainTip& tip, const Block& block);

// Puts the tree back as it was before apply_block.
void undo_block(ChainTip& tip, const AppliedBlock& applied);

// Imports a decided block: its commit must verify against the set that
// decides the next block; then the block is applied and becomes the tip.
// Answers the receipts of its transactions. On error nothing has changed.
// With `judged` holding this very block judged on this tip, its changes are
// written again instead of executing it once more; `judged` is used up.
Result<std::vector<Receipt>, BlockError> import_block(ChainTip& tip, const Block& block,
                                                      const validators::Commit& commit,
                                                      std::optional<JudgedBlock>* judged = nullptr);

// Whether to vote for a proposed block: false if its timestamp is more than
// kMaxClockAheadMs past the local clock (ms since the epoch; a clock before
// the epoch counts as 0), else whether it applies. The tip and its state are
// the same afterwards either way. A block that applies is kept in `keep`
// (when given) for import_block.
bool judge_block(ChainTip& tip, const Block& block, std::int64_t local_time_ms,
                 std::optional<JudgedBlock>* keep = nullptr);

}  // namespace l1::ledger
