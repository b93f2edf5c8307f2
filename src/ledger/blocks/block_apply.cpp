#include "ledger/blocks/block_apply.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>
#include <variant>

#include "codec/encoding.h"
#include "codec/hash.h"
#include "crypto/signature.h"
#include "ledger/blocks/tx_digest.h"
#include "ledger/execution/execution.h"
#include "ledger/records/account.h"
#include "ledger/records/limits.h"
#include "ledger/state/fixed_entries.h"
#include "ledger/state/state_keys.h"
#include "util/fatal.h"

namespace l1::ledger {

Result<std::vector<std::size_t>, BlockError> begin_block(const ChainTip& tip, PendingState& pending,
                                                         Registry& registry, const StakingContext& ctx,
                                                         const validators::Commit& carried,
                                                         std::span<const Evidence> evidence, BeginBlockMode mode) {
  rotate_priorities(registry);
  for (const auto& [owner, amount] : release_unbonding(registry, ctx.time)) {
    Account account = pending.account(owner);
    if (account.balance > std::numeric_limits<Amount>::max() - amount) fatal("supply fits in u64");
    account.balance += amount;
    pending.set_account(owner, std::move(account));
  }
  // Block 1 carries the empty commit: nobody could sign for the genesis.
  if (tip.height() > 0) update_missed_blocks(registry, ctx.params, tip.last_validators(), carried);

  std::vector<std::size_t> applied;
  applied.reserve(evidence.size());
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

namespace {

bool is_empty_receipt(const Receipt& r) {
  return r.success && r.gas_used == 0 && r.output.empty() && r.events.empty() && !r.created;
}

}  // namespace

Hash32 receipts_root(std::span<const Receipt> receipts) {
  // Transfers, key changes and staking all give the same empty receipt.
  static const Hash32 kEmptyReceiptHash = Receipt{}.hash();
  std::vector<Hash32> hashes;
  hashes.reserve(receipts.size());
  for (const Receipt& r : receipts) hashes.push_back(is_empty_receipt(r) ? kEmptyReceiptHash : r.hash());
  return codec::list_root(hashes);
}

Hash32 write_block_changes(state::StateTree& tree, const PendingState& pending, const Registry& registry,
                           const Hash32& receipts_root_value, StateUndo& undo) {
  pending.commit_to(tree, &undo);
  undo.keep(tree, receipts_root_key());
  write_receipts_root(tree, receipts_root_value);
  const Bytes encoded = codec::encode(registry, "encode registry");
  const std::optional<ByteSpan> stored = tree.get(registry_key());
  if (!stored || !std::equal(stored->begin(), stored->end(), encoded.begin(), encoded.end())) {
    undo.keep(tree, registry_key());
    tree.set(registry_key(), ByteSpan(encoded));
  }
  return tree.root();
}

namespace {

bool is_validator_address(const validators::ValidatorSet& set, const crypto::Address& address) {
  return std::any_of(set.validators.begin(), set.validators.end(),
                     [&](const validators::Validator& v) { return v.policy.address() == address; });
}

// Checks 1 to 6 and the part of check 7 that needs no signature: the hash of
// the carried commit, and at genesis that it is the empty one.
std::optional<BlockError> check_header(const ChainTip& tip, const Block& block) {
  const Header& h = block.header;
  if (h.version > kBlockVersion || h.version < tip.version()) return BlockError::unsupported_version(h.version);
  if (h.chain_id != tip.chain_id()) return BlockError::of(BlockErrorKind::kChainId);
  if (h.height == 0 || h.height - 1 != tip.height()) return BlockError::height(tip.height(), h.height);
  if (h.parent != tip.hash()) return BlockError::of(BlockErrorKind::kParent);
  if (h.timestamp <= tip.timestamp()) return BlockError::of(BlockErrorKind::kTimestamp);
  if (!is_validator_address(tip.validators(), h.proposer)) return BlockError::of(BlockErrorKind::kProposer);
  const validators::Commit& carried = block.last_commit;
  if (carried.hash() != h.last_commit) return BlockError::of(BlockErrorKind::kLastCommit);
  if (tip.height() == 0 && (carried.round != 0 || !carried.signatures.empty())) {
    return BlockError::of(BlockErrorKind::kLastCommit);
  }
  return std::nullopt;
}

// Checks 8 to 10.
std::optional<BlockError> check_shape(const ChainTip& tip, const Block& block) {
  if (block.evidence.size() > kMaxBlockEvidence || block.bodies.size() > tip.params().max_block_txs) {
    return BlockError::of(BlockErrorKind::kTooLarge);
  }
  if (block.evidence_root() != block.header.evidence_root) return BlockError::evidence(0, "evidence root mismatch");
  if (block.bodies.size() != block.witnesses.size()) {
    return BlockError::shape(block.bodies.size(), block.witnesses.size());
  }
  return std::nullopt;
}

// Work that runs on the worker pool beside a block's sequential steps.
class Background {
 public:
  Background() = default;
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background() { group_.wait(); }

  template <class F>
  void run(F&& f) {
    group_.run(std::forward<F>(f));
  }
  void wait() { group_.wait(); }

 private:
  tbb::task_group group_;
};

// One transaction of the block: its digest, and the policy its signatures
// must verify under as the sequential pass resolved it (null where the pass
// refused it before the signature step, or never reached it).
struct TxCheck {
  TxDigest digest;
  const crypto::AuthPolicy* policy = nullptr;
  bool verified = false;
};

// Digests every transaction of a block up front on the worker pool, then
// verifies signatures there while the sequential pass runs ahead: a
// transaction is handed over once the pass knows its policy, and the pass
// carries on as if its signatures verified. Where one does not, the block is
// refused at that transaction, so nothing the pass computed after it is used.
class TxChecks {
 public:
  TxChecks(const Block& block, Background& background)
      : block_(block), background_(background), checks_(block.bodies.size()) {}

  void digest_all() {
    using Range = tbb::blocked_range<std::size_t>;
    tbb::parallel_for(Range(0, checks_.size(), kDigestGrain), [this](const Range& r) {
      thread_local Bytes scratch;
      for (std::size_t first = r.begin(); first < r.end(); first += kDigestGrain) {
        const std::size_t n = std::min(kDigestGrain, r.end() - first);
        TxParts parts[kDigestGrain];
        TxDigest digests[kDigestGrain];
        for (std::size_t k = 0; k < n; ++k) parts[k] = {&block_.bodies[first + k], &block_.witnesses[first + k]};
        digest_transactions(std::span<const TxParts>(parts, n), digests, scratch);
        for (std::size_t k = 0; k < n; ++k) checks_[first + k].digest = digests[k];
      }
    });
  }

  const TxDigest& digest(std::size_t i) const { return checks_[i].digest; }

  // Transaction i passed steps 1 to 5 under `policy`, which must stay as it
  // is until the background is joined.
  void defer(std::size_t i, const crypto::AuthPolicy* policy) {
    checks_[i].policy = policy;
    if (i + 1 - handed_ >= batch()) hand_over(i + 1);
  }

  // For a transaction that may replace or free a policy that queued checks
  // read: they all end first, and its own check runs here.
  bool verify_now(std::size_t i, const crypto::AuthPolicy& policy) {
    hand_over(i);
    background_.wait();
    TxCheck& c = checks_[i];
    c.policy = &policy;
    c.verified = witness_verifies(policy, block_.witnesses[i], c.digest.sighash);
    handed_ = i + 1;
    return c.verified;
  }

  // Hands over what the pass has resolved and not handed over yet.
  void hand_over_rest() { hand_over(checks_.size()); }

  // After the join: the first of the first `reached` transactions whose
  // signatures failed.
  std::optional<std::size_t> first_bad_signature(std::size_t reached) const {
    for (std::size_t i = 0; i < reached; ++i) {
      if (checks_[i].policy != nullptr && !checks_[i].verified) return i;
    }
    return std::nullopt;
  }

  Hash32 tx_root() const {
    std::vector<Hash32> ids;
    ids.reserve(checks_.size());
    for (const TxCheck& c : checks_) ids.push_back(c.digest.id);
    return codec::list_root(ids);
  }

  Hash32 witness_root() const {
    std::vector<Hash32> hashes;
    hashes.reserve(checks_.size());
    for (const TxCheck& c : checks_) hashes.push_back(c.digest.witness_hash);
    return codec::list_root(hashes);
  }

 private:
  // The first batch is small so that the workers start early; later ones
  // are large enough that handing over costs little.
  std::size_t batch() const { return handed_ == 0 ? 4 : 16; }
  // Transactions digested together, and verified together.
  static constexpr std::size_t kDigestGrain = 16;
  static constexpr std::size_t kVerifyGrain = 4;

  void hand_over(std::size_t end) {
    if (end <= handed_) return;
    const std::size_t begin = handed_;
    handed_ = end;
    background_.run([this, begin, end] {
      using Range = tbb::blocked_range<std::size_t>;
      tbb::parallel_for(Range(begin, end, kVerifyGrain), [this](const Range& r) {
        for (std::size_t first = r.begin(); first < r.end(); first += kVerifyGrain) {
          const std::size_t last = std::min(first + kVerifyGrain, r.end());
          crypto::PolicyCheck batch[kVerifyGrain];
          std::size_t of[kVerifyGrain];
          std::size_t n = 0;
          for (std::size_t i = first; i < last; ++i) {
            TxCheck& c = checks_[i];
            if (c.policy == nullptr) continue;
            // Most transactions of a block were verified when they entered this node's pool.
            if (witness_known(*c.policy, c.digest.witness_hash, c.digest.sighash)) {
              c.verified = true;
              continue;
            }
            batch[n] = {c.policy, c.digest.sighash, block_.witnesses[i].sigs};
            of[n++] = i;
          }
          crypto::verify_many(std::span<crypto::PolicyCheck>(batch, n));
          for (std::size_t k = 0; k < n; ++k) {
            TxCheck& c = checks_[of[k]];
            c.verified = batch[k].ok;
            if (c.verified) remember_witness(*c.policy, c.digest.witness_hash, c.digest.sighash);
          }
        }
      });
    });
  }

  const Block& block_;
  Background& background_;
  std::vector<TxCheck> checks_;
  std::size_t handed_ = 0;
};

// Actions that may replace or free a stored policy while they apply.
bool changes_policies(const Action& action) {
  return std::holds_alternative<SetPolicy>(action) || std::holds_alternative<Deploy>(action) ||
         std::holds_alternative<Call>(action);
}

// Where a refusal comes in the fixed order of checks. Some checks finish on
// the worker pool after later ones have run; the order still decides which
// refusal a block gets.
enum class Stage : std::uint8_t {
  kHeader,       // checks 1 to 7 but the last commit's signatures
  kLastCommit,   // the last commit's signatures
  kShape,        // checks 8 to 10
  kRoots,        // tx root, witness root
  kEvidence,     // begin-block step
  kTransaction,  // a transaction refused
  kStateRoot,
};

// Checks and applies the block. With `decided` (import) it also verifies
// that commit for the block, a refusal that outranks every other.
// `tree` is the tip's state and `decoded` what the tip kept from its import.
Result<AppliedBlock, BlockError> apply(const ChainTip& tip, state::StateTree& tree, PendingState::Decoded&& decoded,
                                       const Block& block, const validators::Commit* decided,
                                       const Hash32& block_hash) {
  const Header& h = block.header;
  bool commit_ok = true;
  bool last_commit_ok = true;
  PendingState pending(tree, std::move(decoded));
  std::optional<TxChecks> checks;
  AppliedBlock applied;
  bool written = false;
  // Declared last: joined before anything its tasks read goes away.
  Background background;

  // Joins the background and answers the refusal that comes first in the
  // fixed order; `reached` is the number of transactions whose signatures
  // count (those before a refused one, and the refused one once it passed
  // the policy step). Nothing stays changed.
  auto refuse = [&](Stage stage, std::optional<BlockError> error,
                    std::size_t reached) -> Result<AppliedBlock, BlockError> {
    if (stage >= Stage::kEvidence) checks->hand_over_rest();
    background.wait();
    if (written) applied.undo.restore(tree);
    if (!commit_ok) return Err(BlockError::of(BlockErrorKind::kCommit));
    if (stage > Stage::kLastCommit && !last_commit_ok) return Err(BlockError::of(BlockErrorKind::kLastCommit));
    if (stage > Stage::kRoots) {
      if (checks->tx_root() != h.tx_root) return Err(BlockError::of(BlockErrorKind::kTxRoot));
      if (checks->witness_root() != h.witness_root) return Err(BlockError::of(BlockErrorKind::kWitnessRoot));
    }
    if (stage >= Stage::kTransaction) {
      if (std::optional<std::size_t> bad = checks->first_bad_signature(reached)) {
        return Err(BlockError::transaction(*bad, TxError::of(TxErrorKind::kBadSignature)));
      }
    }
    return Err(std::move(*error));
  };

  if (decided != nullptr) {
    background.run([&] {
      commit_ok = validators::verify_commit(tip.validators(), tip.chain_id(), h.height, block_hash, *decided);
    });
  }
  if (std::optional<BlockError> e = check_header(tip, block)) return refuse(Stage::kHeader, std::move(e), 0);
  if (tip.height() > 0) {
    background.run([&] {
      last_commit_ok = validators::verify_commit(tip.last_validators(), tip.chain_id(), tip.height(), tip.hash(),
                                                 block.last_commit);
    });
  }
  if (std::optional<BlockError> e = check_shape(tip, block)) return refuse(Stage::kShape, std::move(e), 0);
  checks.emplace(block, background);
  checks->digest_all();

  Registry registry = read_registry<Registry>(tree);
  const StakingContext staking{tip.params(), h.height, h.timestamp, tip.chain_id()};
  Result<std::vector<std::size_t>, BlockError> begun =
      begin_block(tip, pending, registry, staking, block.last_commit, block.evidence, BeginBlockMode::kStrict);
  if (!begun) return refuse(Stage::kEvidence, begun.error(), 0);

  const std::size_t count = block.bodies.size();
  const ChainContext chain = tip.chain();
  BlockContext context{h.proposer, 0, h.height, h.timestamp, 0, h.version};
  applied.receipts.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const TxBody& body = block.bodies[i];
    const Witness& witness = block.witnesses[i];
    const TxDigest& digest = checks->digest(i);
    const std::size_t size = digest.size;
    Result<Signer, TxError> signer = resolve_signer(chain, pending, body, witness, size, context,
                                                    digest.reveal_checked ? &*witness.policy : nullptr);
    if (!signer) return refuse(Stage::kTransaction, BlockError::transaction(i, signer.error()), i);
    const bool deferred = !changes_policies(body.action);
    if (!deferred && !checks->verify_now(i, *signer->policy)) {
      return refuse(Stage::kTransaction, BlockError::transaction(i, TxError::of(TxErrorKind::kBadSignature)), i);
    }
    const bool reveals = !signer->sender->policy.has_value();
    Result<Receipt, TxError> receipt = apply_signed(chain, pending, registry, body, size, context, *signer);
    if (deferred) {
      // A revealed policy now lives on with the account; checking under that
      // equal copy leaves its key digest there for the sender's next
      // transactions.
      const crypto::AuthPolicy* policy = signer->policy;
      if (receipt && reveals && signer->sender->policy) policy = &*signer->sender->policy;
      checks->defer(i, policy);
    }
    if (!receipt) return refuse(Stage::kTransaction, BlockError::transaction(i, receipt.error()), i + 1);
    applied.receipts.push_back(std::move(receipt).value());
  }
  checks->hand_over_rest();

  written = true;
  applied.state_root =
      write_block_changes(tree, pending, registry, receipts_root(applied.receipts), applied.undo);
  std::optional<BlockError> mismatch;
  if (applied.state_root != h.state_root) mismatch = BlockError::of(BlockErrorKind::kStateRoot);
  background.wait();
  if (!commit_ok || !last_commit_ok || checks->tx_root() != h.tx_root || checks->witness_root() != h.witness_root ||
      checks->first_bad_signature(count) || mismatch) {
    return refuse(Stage::kStateRoot, std::move(mismatch), count);
  }
  applied.registry = std::move(registry);
  applied.decoded = std::move(pending).hand_on();
  return applied;
}

}  // namespace

Result<AppliedBlock, BlockError> apply_block(ChainTip& tip, const Block& block) {
  return apply(tip, tip.state_, std::move(tip.decoded_), block, nullptr, Hash32{});
}

void undo_block(ChainTip& tip, const AppliedBlock& applied) { applied.undo.restore(tip.state_); }

Result<std::vector<Receipt>, BlockError> import_block(ChainTip& tip, const Block& block,
                                                      const validators::Commit& commit,
                                                      std::optional<JudgedBlock>* judged) {
  const Hash32 hash = block.hash();
  std::optional<JudgedBlock> known;
  if (judged != nullptr) known = std::exchange(*judged, std::nullopt);
  Result<AppliedBlock, BlockError> applied = Err(BlockError::of(BlockErrorKind::kCommit));
  if (known && known->parent == tip.hash_ && known->hash == hash) {
    if (!validators::verify_commit(tip.validators(), tip.chain_id(), block.header.height, hash, commit)) {
      return Err(BlockError::of(BlockErrorKind::kCommit));
    }
    const StateUndo back = known->redo.as_now_in(tip.state_);
    known->redo.restore(tip.state_);
    if (tip.state_.root() == known->applied.state_root) {
      applied = std::move(known->applied);
    } else {
      back.restore(tip.state_);
      known.reset();
    }
  }
  if (!applied) {
    applied = apply(tip, tip.state_, std::move(tip.decoded_), block, &commit, hash);
    if (!applied) return Err(applied.error());
  }

  tip.hash_ = hash;
  tip.height_ = block.header.height;
  tip.timestamp_ = block.header.timestamp;
  tip.version_ = block.header.version;
  tip.last_validators_ = std::move(tip.validators_);
  tip.validators_ = validator_set_of(applied->registry);
  tip.decoded_ = std::move(applied->decoded);
  return std::move(applied->receipts);
}

bool judge_block(ChainTip& tip, const Block& block, std::int64_t local_time_ms, std::optional<JudgedBlock>* keep) {
  const std::uint64_t now = local_time_ms < 0 ? 0 : static_cast<std::uint64_t>(local_time_ms);
  const std::uint64_t stamp = block.header.timestamp;
  if (stamp > now && stamp - now > kMaxClockAheadMs) return false;
  Result<AppliedBlock, BlockError> applied = apply_block(tip, block);
  if (!applied) return false;
  StateUndo redo;
  if (keep != nullptr) redo = applied->undo.as_now_in(tip.state());
  undo_block(tip, *applied);
  if (keep != nullptr) keep->emplace(JudgedBlock{tip.hash(), block.hash(), std::move(*applied), std::move(redo)});
  return true;
}

}  // namespace l1::ledger
