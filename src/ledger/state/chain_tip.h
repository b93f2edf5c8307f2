// What a node keeps about the last applied block, and the ledger state as it
// stands after it. The tip moves only through block import.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "crypto/auth_policy.h"
#include "ledger/records/block.h"
#include "ledger/records/block_error.h"
#include "ledger/records/evidence.h"
#include "ledger/records/params.h"
#include "ledger/records/receipt.h"
#include "ledger/state/pending_state.h"
#include "state/state_tree.h"
#include "util/bytes.h"
#include "util/result.h"
#include "validators/commit.h"
#include "validators/validator_set.h"

namespace l1::ledger {

// Defined with the block functions (blocks/block_apply.h, blocks/block_builder.h).
struct AppliedBlock;
struct BuiltBlock;
struct JudgedBlock;
struct Candidate;

// Everything is read through const accessors. Only the block functions below
// change a tip: import_block moves it to a decided block; apply_block writes a
// block's changes into its state (for judging) and undo_block takes them out
// again; build_block does both to learn a block's state root.
class ChainTip {
 public:
  // The starting tip: the genesis header and the genesis state built from
  // it. Both validator sets are the one the stored registry gives.
  ChainTip(state::StateTree genesis_state, Params chain_params, std::uint32_t chain, const Header& genesis);
  // A tip resumed from a stored state that belongs to `header` (its root was
  // checked by the caller); `deciding_set` is the set that decided it.
  ChainTip(state::StateTree stored_state, Params chain_params, const Header& header,
           validators::ValidatorSet deciding_set);

  const Hash32& hash() const { return hash_; }  // of the tip's header
  std::uint64_t height() const { return height_; }
  std::uint64_t timestamp() const { return timestamp_; }  // milliseconds
  std::uint32_t version() const { return version_; }  // only ever rises
  std::uint32_t chain_id() const { return chain_id_; }
  const Params& params() const { return params_; }
  // Decides the next block.
  const validators::ValidatorSet& validators() const { return validators_; }
  // Decided the tip (at genesis: the genesis set).
  const validators::ValidatorSet& last_validators() const { return last_validators_; }
  const state::StateTree& state() const { return state_; }
  ChainContext chain() const { return {chain_id_, params_}; }
  // Hashes what judging or building a block left pending in the state, so
  // that several threads may then read it at once (see StateTree::settle).
  void settle() { state_.settle(); }

 private:
  friend Result<AppliedBlock, BlockError> apply_block(ChainTip& tip, const Block& block);
  friend void undo_block(ChainTip& tip, const AppliedBlock& applied);
  friend Result<std::vector<Receipt>, BlockError> import_block(ChainTip& tip, const Block& block,
                                                               const validators::Commit& commit,
                                                               std::optional<JudgedBlock>* judged);
  friend BuiltBlock build_block(ChainTip& tip, std::span<const Candidate> candidates,
                                std::span<const Evidence> evidence, const validators::Commit& last_commit,
                                std::uint64_t proposed_time, const crypto::Address& proposer,
                                std::optional<JudgedBlock>* keep);
  // The ledger tests' way to set up states that no block leads to.
  friend struct ChainTipTestAccess;

  Hash32 hash_{};
  std::uint64_t height_ = 0;
  std::uint64_t timestamp_ = 0;
  std::uint32_t version_ = kGenesisVersion;
  std::uint32_t chain_id_ = 0;
  Params params_;
  validators::ValidatorSet validators_;
  validators::ValidatorSet last_validators_;
  state::StateTree state_;
  // Accounts the last import decoded; the next block starts from them while
  // the state is as that import left it.
  PendingState::Decoded decoded_;
};

}  // namespace l1::ledger
