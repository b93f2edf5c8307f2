/*
 * Checks a block against the `ChainTip` and applies it. `check_header_and_shape` runs first, then
 * `begin_block` does the staking step into a `PendingState`. Transaction signatures are prechecked
 * in parallel, and each transaction is then applied in order. `write_block_changes` writes
 * everything to the tree while `StateUndo` keeps the old values, and a state root that differs
 * from the header's is rolled back. `import_block` verifies the block's commit and then moves the
 * tip forward. `judge_block` applies a block and undoes it, leaving the tip's state as it was.
 */
#include "ledger/block_apply.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <limits>

#include "codec/encoding.h"
#include "codec/hash.h"
#include "ledger/account.h"
#include "ledger/execution.h"
#include "ledger/fixed_entries.h"
#include "ledger/limits.h"
#include "ledger/state_keys.h"
#include "util/fatal.h"

namespace l1::ledger {

void StateUndo::keep(const state::StateTree& tree, const StateKey& key) {
  std::optional<ByteSpan> value = tree.get(key);
  // The bytes are copied so the undo does not depend on the tree. An absent key is recorded as
  // `nullopt`, so `restore` deletes it again.
  previous_.emplace_back(key, value ? std::optional<Bytes>(Bytes(value->begin(), value->end())) : std::nullopt);
}

void StateUndo::restore(state::StateTree& tree) const {
  // Every value was taken before the first write, so a key kept twice holds
  // the same value twice and the order does not matter.
  for (const auto& [key, value] : previous_) {
    tree.set(key, value ? std::optional<ByteSpan>(ByteSpan(*value)) : std::nullopt);
  }
}

Result<std::vector<std::size_t>, BlockError> begin_block(const ChainTip& tip, PendingState& pending,
                                                         Registry& registry, const StakingContext& ctx,
                                                         const validators::Commit& carried,
                                                         std::span<const Evidence> evidence, BeginBlockMode mode) {
  // Priorities rotate and matured unbonding is paid out before missed blocks and evidence are
  // looked at.
  rotate_priorities(registry);
  for (const auto& [owner, amount] : release_unbonding(registry, ctx.time)) {
    Account account = pending.account(owner);
    // An overflowing balance stops the process rather than refusing the block.
    if (account.balance > std::numeric_limits<Amount>::max() - amount) fatal("supply fits in u64");
    account.balance += amount;
    pending.set_account(owner, std::move(account));
  }
  update_missed_blocks(registry, ctx.params, tip.last_validators, carried);

  std::vector<std::size_t> applied;
  applied.reserve(evidence.size());
  // In strict mode the first failing evidence refuses the block. In lenient mode failures are
  // skipped. For example, with three items where the second fails, strict mode gives an error at
  // index 1 and lenient mode returns {0, 2}.
  for (std::size_t i = 0; i < evidence.size(); ++i) {
    Result<void, std::string> outcome = apply_evidence(registry, ctx, evidence[i]);
    if (outcome) {
      applied.push_back(i);
    } else if (mode == BeginBlockMode::kStrict) {
      return Err(BlockError::evidence(i, outcome.error()));
    }
  }
  return applied;
}

std::vector<std::optional<crypto::AuthPolicy>> precheck_transactions(const state::StateTree& state,
                                                                     std::span<const Transaction* const> txs) {
  // Results are indexed like `txs`. An entry stays empty for a null pointer or a refused precheck;
  // the caller then hands `apply_transaction` a null policy instead of failing here.
  std::vector<std::optional<crypto::AuthPolicy>> verified(txs.size());
  // Nothing pending: every read sees the state before the block, and the
  // tree is only read, so the workers can share it.
  const PendingState before(state);
  // A grain of 1 lets each transaction be scheduled alone, since signature checks are costly.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, txs.size(), 1), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      if (txs[i] == nullptr) continue;
      Result<crypto::AuthPolicy, TxError> policy = precheck_transaction(before, *txs[i]);
      if (policy) verified[i] = std::move(policy).value();
    }
  });
  return verified;
}

Hash32 receipts_root(std::span<const Receipt> receipts) {
  std::vector<Hash32> hashes;
  hashes.reserve(receipts.size());
  for (const Receipt& r : receipts) hashes.push_back(r.hash());
  return codec::list_root(hashes);
}

Hash32 write_block_changes(state::StateTree& tree, const PendingState& pending, const Registry& registry,
                           const Hash32& receipts_root_value, StateUndo& undo) {
  const std::vector<StateKey> keys = pending.written_keys();
  // Old values are kept before `commit_to` writes, so `restore` can bring back the state as it was
  // before the block.
  for (const StateKey& key : keys) undo.keep(tree, key);
  undo.keep(tree, receipts_root_key());

  const Bytes encoded = codec::encode(registry, "encode registry");
  const std::optional<ByteSpan> stored = tree.get(registry_key());
  // The registry is rewritten and kept only when its encoding changed, so an unchanged registry
  // adds no undo entry and no write.
  const bool registry_changed = !stored || !std::equal(stored->begin(), stored->end(), encoded.begin(), encoded.end());
  if (registry_changed) undo.keep(tree, registry_key());

  pending.commit_to(tree);
  write_receipts_root(tree, receipts_root_value);
  if (registry_changed) tree.set(registry_key(), ByteSpan(encoded));
  // The caller holds the undo and decides whether to restore.
  return tree.root();
}

namespace {

bool is_validator_address(const validators::ValidatorSet& set, const crypto::Address& address) {
  return std::any_of(set.validators.begin(), set.validators.end(),
                     [&](const validators::Validator& v) { return v.policy.address() == address; });
}

// After genesis the carried commit is the empty one; later it must prove the
// tip. The hash test is the cheap one, so it goes first.
bool last_commit_ok(const ChainTip& tip, const Block& block) {
  const validators::Commit& commit = block.last_commit;
  if (commit.hash() != block.header.last_commit) return false;
  // At genesis there is no set that could have signed, so only the empty round-0 commit is
  // accepted.
  if (tip.height == 0) return commit.round == 0 && commit.signatures.empty();
  return validators::verify_commit(tip.last_validators, tip.chain_id, tip.height, tip.hash, commit);
}

// Checks 1 to 12: everything that needs neither the state nor a transaction.
std::optional<BlockError> check_header_and_shape(const ChainTip& tip, const Block& block) {
  const Header& h = block.header;
  // The version may rise up to `kBlockVersion` but never fall below the tip's.
  if (h.version > kBlockVersion || h.version < tip.version) return BlockError::unsupported_version(h.version);
  if (h.chain_id != tip.chain_id) return BlockError::of(BlockErrorKind::ChainId);
  // Testing for zero first keeps `h.height - 1` from wrapping around.
  if (h.height == 0 || h.height - 1 != tip.height) return BlockError::height(tip.height, h.height);
  if (h.parent != tip.hash) return BlockError::of(BlockErrorKind::Parent);
  if (h.timestamp <= tip.timestamp) return BlockError::of(BlockErrorKind::Timestamp);
  if (!is_validator_address(tip.validators, h.proposer)) return BlockError::of(BlockErrorKind::Proposer);
  if (!last_commit_ok(tip, block)) return BlockError::of(BlockErrorKind::LastCommit);
  // Size limits are checked before any root is hashed, so oversized blocks cost little.
  if (block.evidence.size() > kMaxBlockEvidence || block.bodies.size() > tip.params.max_block_txs) {
    return BlockError::of(BlockErrorKind::TooLarge);
  }
  // A wrong evidence root is reported as evidence at index 0.
  if (block.evidence_root() != h.evidence_root) return BlockError::evidence(0, "evidence root mismatch");
  // Bodies and witnesses must pair up before they can be zipped into transactions.
  if (block.bodies.size() != block.witnesses.size()) {
    return BlockError::shape(block.bodies.size(), block.witnesses.size());
  }
  if (block.tx_root() != h.tx_root) return BlockError::of(BlockErrorKind::TxRoot);
  if (block.witness_root() != h.witness_root) return BlockError::of(BlockErrorKind::WitnessRoot);
  return std::nullopt;
}

}  // namespace

Result<AppliedBlock, BlockError> apply_block(ChainTip& tip, const Block& block) {
  if (std::optional<BlockError> refused = check_header_and_shape(tip, block)) return Err(std::move(*refused));
  const Header& h = block.header;

  // Reads come from the tip's state, but nothing reaches the tree before `write_block_changes`.
  Registry registry = read_registry<Registry>(tip.state);
  PendingState pending(tip.state);
  const StakingContext staking{tip.params, h.height, h.timestamp, tip.chain_id};
  Result<std::vector<std::size_t>, BlockError> begun =
      begin_block(tip, pending, registry, staking, block.last_commit, block.evidence, BeginBlockMode::kStrict);
  if (!begun) return Err(begun.error());

  // The transactions as execution takes them, with their sizes. Those that
  // the cheap checks refuse are not pre-checked: the block fails at them or
  // earlier, so their signatures are never worth verifying.
  const std::size_t count = block.bodies.size();
  std::vector<Transaction> txs;
  std::vector<std::size_t> sizes;
  std::vector<const Transaction*> to_check(count, nullptr);
  txs.reserve(count);
  sizes.reserve(count);
  std::uint64_t bytes = 0;
  bool full = false;
  for (std::size_t i = 0; i < count; ++i) {
    txs.push_back(Transaction{block.bodies[i], block.witnesses[i]});
    sizes.push_back(txs.back().size());
    bytes += sizes.back();
    // `full` stays set once the running byte total passes `kMaxBlockTxBytes`. For example, if the
    // third transaction passes the limit, it and every one after it are not prechecked.
    full = full || bytes > kMaxBlockTxBytes;
    if (!full && sizes.back() <= kMaxTxBytes && block.bodies[i].chain_id == tip.chain_id) to_check[i] = &txs[i];
  }
  const std::vector<std::optional<crypto::AuthPolicy>> verified = precheck_transactions(tip.state, to_check);

  const ChainContext chain = tip.chain();
  BlockContext context{h.proposer, 0, h.height, h.timestamp, 0, h.version};
  AppliedBlock applied;
  applied.receipts.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // A null policy tells `apply_transaction` that no precheck passed for this transaction.
    const crypto::AuthPolicy* policy = verified[i] ? &*verified[i] : nullptr;
    Result<Receipt, TxError> receipt = apply_transaction(chain, pending, registry, txs[i], sizes[i], context, policy);
    // The first failing transaction refuses the whole block; only the local pending state held its
    // effects.
    if (!receipt) return Err(BlockError::transaction(i, receipt.error()));
    applied.receipts.push_back(std::move(receipt).value());
  }

  applied.state_root =
      write_block_changes(tip.state, pending, registry, receipts_root(applied.receipts), applied.undo);
  if (applied.state_root != h.state_root) {
    // A root mismatch is rolled back, so a refused block never leaves the tree changed.
    applied.undo.restore(tip.state);
    return Err(BlockError::of(BlockErrorKind::StateRoot));
  }
  applied.registry = std::move(registry);
  return applied;
}

void undo_block(ChainTip& tip, const AppliedBlock& applied) { applied.undo.restore(tip.state); }

Result<std::vector<Receipt>, BlockError> import_block(ChainTip& tip, const Block& block,
                                                      const validators::Commit& commit) {
  const Hash32 hash = block.hash();
  // The commit is checked against the current validators before any state work is spent.
  if (!validators::verify_commit(tip.validators, tip.chain_id, block.header.height, hash, commit)) {
    return Err(BlockError::of(BlockErrorKind::Commit));
  }
  Result<AppliedBlock, BlockError> applied = apply_block(tip, block);
  if (!applied) return Err(applied.error());

  tip.hash = hash;
  tip.height = block.header.height;
  tip.timestamp = block.header.timestamp;
  tip.version = block.header.version;
  // The current set becomes the previous one, whose signatures the next block's carried commit
  // must show.
  tip.last_validators = std::move(tip.validators);
  tip.validators = validator_set_of(applied->registry);
  return std::move(applied->receipts);
}

bool judge_block(ChainTip& tip, const Block& block, std::int64_t local_time_ms) {
  // A negative local time counts as 0.
  const std::uint64_t now = local_time_ms < 0 ? 0 : static_cast<std::uint64_t>(local_time_ms);
  const std::uint64_t stamp = block.header.timestamp;
  // The `stamp > now` test comes first so that `stamp - now` cannot wrap. A block no more than
  // `kMaxClockAheadMs` ahead still passes.
  if (stamp > now && stamp - now > kMaxClockAheadMs) return false;
  Result<AppliedBlock, BlockError> applied = apply_block(tip, block);
  if (!applied) return false;
  // Undoing right away means judging never moves the tip or changes its state.
  undo_block(tip, *applied);
  return true;
}

}  // namespace l1::ledger
