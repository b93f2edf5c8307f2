/*
 * Builds the proposer's block on the current tip. The header comes from the tip, begin_block keeps
 * the evidence that applies, and the candidates run in order against a PendingState layered over
 * the tip's tree. Signature work is done ahead of time in waves: precheck_range digests a run of
 * candidates and verifies them in parallel against the state before the block. apply_candidate
 * then resolves each signer against the pending state and reuses that verification only when the
 * policy matches. The changes are written once to learn the state root and then undone, so the tip
 * is unchanged afterwards.
 */
#include "ledger/blocks/block_builder.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <optional>

#include "codec/hash.h"
#include "crypto/signature.h"
#include "ledger/blocks/block_apply.h"
#include "ledger/blocks/tx_digest.h"
#include "ledger/execution/execution.h"
#include "ledger/records/account.h"
#include "ledger/records/limits.h"
#include "ledger/state/account_entries.h"
#include "ledger/state/fixed_entries.h"
#include "ledger/state/pending_state.h"
#include "ledger/state/state_keys.h"
#include "util/fatal.h"

namespace l1::ledger {
namespace {

// What the pre-check found for one candidate against the state before the
// block: the policy it resolved (in `sender` or the witness; null when
// resolution failed or was not needed) and whether the signatures verify
// under it.
struct Prechecked {
  TxDigest digest;
  Account sender;
  // Points into `sender` of this same entry or into the candidate's witness, so it stays valid
  // only while both do.
  const crypto::AuthPolicy* policy = nullptr;
  bool verified = false;
};

// Digests candidates [begin, end) on the worker pool and pre-checks those
// marked in `check`, reading the tree as it was before the block; a batch
// of candidates shares its hashing and its signature checks.
void precheck_range(const state::StateTree& tree, std::span<const Candidate> candidates,
                    const std::vector<bool>& check, std::vector<Prechecked>& out, std::size_t begin,
                    std::size_t end) {
  // The chunk size is also the grain of the parallel range. A task's range can still hold more
  // than 16, so the inner loop walks it in chunks that fit the fixed arrays below.
  constexpr std::size_t kBatch = 16;
  using Range = tbb::blocked_range<std::size_t>;
  tbb::parallel_for(Range(begin, end, kBatch), [&](const Range& r) {
    // Each worker thread keeps one encoding buffer and reuses it across chunks and calls.
    thread_local Bytes scratch;
    for (std::size_t first = r.begin(); first < r.end(); first += kBatch) {
      const std::size_t n = std::min(kBatch, r.end() - first);
      TxParts parts[kBatch];
      TxDigest digests[kBatch];
      for (std::size_t k = 0; k < n; ++k) {
        const Transaction& tx = *candidates[first + k].tx;
        parts[k] = {&tx.body, &tx.witness};
      }
      // Every candidate is digested, checked or not, because apply_candidate needs the id and
      // witness hash of each one it includes.
      digest_transactions(std::span<const TxParts>(parts, n), digests, scratch);
      crypto::PolicyCheck batch[kBatch];
      std::size_t of[kBatch];
      std::size_t m = 0;
      for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = first + k;
        const Transaction& tx = *candidates[i].tx;
        Prechecked& p = out[i];
        p.digest = digests[k];
        if (!check[i]) continue;
        // This reads the tree, not the pending state, so changes made earlier in this block are
        // not seen. That is why apply_candidate compares the resolved policies before trusting
        // `verified`.
        p.sender = read_account_by_key(tree, account_key(tx.body.from));
        // The digest already showed that the revealed policy is valid and hashes to the sender's
        // address. With no stored policy, that is all resolution would check.
        if (p.digest.reveal_checked && !p.sender.policy) {
          p.policy = &*tx.witness.policy;
        } else {
          Result<const crypto::AuthPolicy*, TxError> policy = resolve_policy(p.sender, tx.body, tx.witness);
          // On failure `policy` stays null and `verified` stays false. apply_candidate resolves
          // again against the pending state and reports the error there.
          if (!policy) continue;
          p.policy = policy.value();
        }
        batch[m] = {p.policy, p.digest.sighash, tx.witness.sigs};
        of[m++] = i;
      }
      crypto::verify_many(std::span<crypto::PolicyCheck>(batch, m));
      // `of` maps each batch slot back to its candidate, since unchecked candidates leave gaps.
      for (std::size_t k = 0; k < m; ++k) out[of[k]].verified = batch[k].ok;
    }
  });
}

bool same_policy(const crypto::AuthPolicy* verified, const crypto::AuthPolicy& policy) {
  // A null pointer never matches. Equal addresses skip the value comparison.
  return verified != nullptr && (verified == &policy || *verified == policy);
}

}  // namespace

BuiltBlock build_block(ChainTip& tip, std::span<const Candidate> candidates, std::span<const Evidence> evidence,
                       const validators::Commit& last_commit, std::uint64_t proposed_time,
                       const crypto::Address& proposer, std::optional<JudgedBlock>* keep) {
  BuiltBlock built;
  Header& h = built.block.header;
  h.version = kBlockVersion;
  h.chain_id = tip.chain_id();
  h.height = tip.height() + 1;
  h.parent = tip.hash();
  // For example, a proposed time of 1000 on a tip stamped 1500 gives 1501, so timestamps strictly
  // increase.
  h.timestamp = std::max(proposed_time, tip.timestamp() + 1);
  h.proposer = proposer;
  built.block.last_commit = last_commit;

  // Written with the block's changes to learn its state root, then put back.
  state::StateTree& tree = tip.state_;
  Registry registry = read_registry<Registry>(tree);
  PendingState pending(tree);
  const StakingContext staking{tip.params(), h.height, h.timestamp, tip.chain_id()};
  evidence = evidence.first(std::min(evidence.size(), kMaxBlockEvidence));
  Result<std::vector<std::size_t>, BlockError> begun =
      begin_block(tip, pending, registry, staking, last_commit, evidence, BeginBlockMode::kLenient);
  if (!begun) fatal("lenient mode does not fail");
  // begin_block answers positions into the capped span, so they index `evidence` as trimmed above.
  for (std::size_t i : *begun) built.block.evidence.push_back(evidence[i]);

  candidates = candidates.first(std::min<std::size_t>(candidates.size(), tip.params().max_block_txs));
  const std::size_t count = candidates.size();
  std::vector<std::size_t> sizes(count);
  std::vector<bool> cheap_refusal(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Transaction& tx = *candidates[i].tx;
    sizes[i] = tx.size();
    // These candidates are never pre-checked and do not count against the room, but they still
    // pass through apply_candidate, which records their refusal.
    cheap_refusal[i] = tx.body.chain_id != tip.chain_id() || sizes[i] > kMaxTxBytes;
  }

  const ChainContext chain = tip.chain();
  BlockContext context{proposer, 0, h.height, h.timestamp, 0, h.version};
  std::vector<Prechecked> prechecked(count);
  std::vector<bool> to_check(count);
  std::vector<Hash32> ids;
  std::vector<Hash32> witness_hashes;
  ids.reserve(count);
  witness_hashes.reserve(count);
  built.block.bodies.reserve(count);
  built.block.witnesses.reserve(count);
  built.receipts.reserve(count);

  auto apply_candidate = [&](std::size_t i) {
    const Transaction& tx = *candidates[i].tx;
    const Prechecked& p = prechecked[i];
    const crypto::AuthPolicy* checked_reveal =
        tx.witness.policy && p.policy == &*tx.witness.policy ? p.policy : nullptr;
    Result<Signer, TxError> signer =
        resolve_signer(chain, pending, tx.body, tx.witness, sizes[i], context, checked_reveal);
    if (!signer) {
      built.refused.push_back({i, signer.error()});
      return;
    }
    const crypto::AuthPolicy& policy = *signer->policy;
    // A signature is accepted if the pool verified this same policy, or the pre-check verified a
    // policy equal to the one resolved now. Otherwise it is verified here, for instance when an
    // earlier transaction in the block changed the sender's policy.
    const bool verified = same_policy(candidates[i].verified, policy) ||
                          (p.verified && same_policy(p.policy, policy)) ||
                          witness_verifies(policy, tx.witness, p.digest.sighash);
    if (!verified) {
      built.refused.push_back({i, TxError::of(TxErrorKind::kBadSignature)});
      return;
    }
    Result<Receipt, TxError> receipt = apply_signed(chain, pending, registry, tx.body, sizes[i], context, *signer);
    if (!receipt) {
      built.refused.push_back({i, receipt.error()});
      return;
    }
    // These five vectors grow only for included transactions and stay index-aligned.
    built.block.bodies.push_back(tx.body);
    built.block.witnesses.push_back(tx.witness);
    built.receipts.push_back(std::move(receipt).value());
    ids.push_back(p.digest.id);
    witness_hashes.push_back(p.digest.witness_hash);
  };

  // In waves: the candidates from `next` on that pass the cheap checks even
  // if every one before them goes in are pre-checked together on the worker
  // pool, then applied in order. A candidate that no longer fits is refused
  // by the room check without any signature work.
  std::size_t next = 0;
  while (next < count) {
    // Suppose there are candidates of 400, 300 and 500 bytes and 1000 bytes of room. The wave
    // takes the first two. If the first is refused, the next wave starts at the third and measures
    // it against the room actually used.
    std::uint64_t room_used = context.bytes_used;
    std::size_t end = next;
    for (; end < count; ++end) {
      if (cheap_refusal[end]) continue;
      if (room_used + sizes[end] > kMaxBlockTxBytes) break;
      room_used += sizes[end];
    }
    if (end == next) {
      // The first candidate already fails the room check. It is applied alone with no pre-check,
      // so no signature work is spent on it.
      apply_candidate(next++);
      continue;
    }
    for (std::size_t i = next; i < end; ++i) to_check[i] = !cheap_refusal[i] && candidates[i].verified == nullptr;
    precheck_range(tree, candidates, to_check, prechecked, next, end);
    for (std::size_t i = next; i < end; ++i) apply_candidate(i);
    next = end;
  }

  StateUndo undo;
  h.state_root = write_block_changes(tree, pending, registry, receipts_root(built.receipts), undo);
  StateUndo redo;
  // The new values must be captured before restore puts the old ones back.
  if (keep != nullptr) redo = undo.as_now_in(tree);
  undo.restore(tree);

  h.last_commit = last_commit.hash();
  h.evidence_root = built.block.evidence_root();
  // The header is completed before built.block.hash() is taken for the judged record.
  h.tx_root = codec::list_root(ids);
  h.witness_root = codec::list_root(witness_hashes);
  if (keep != nullptr) {
    // The undo is empty because the tree has already been restored. import_block rewrites the
    // changes from `redo`.
    AppliedBlock applied{built.receipts, h.state_root, std::move(registry), {}, std::move(pending).hand_on()};
    keep->emplace(JudgedBlock{tip.hash(), built.block.hash(), std::move(applied), std::move(redo)});
  }
  return built;
}

}  // namespace l1::ledger
