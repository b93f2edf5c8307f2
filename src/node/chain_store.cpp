/*
 * Grows the chain by committing decided blocks and reads the stored ones back at start-up.
 * commit_block validates and applies a block through ledger::import_block and completes its
 * certificate with precommits this node holds. It then appends block and certificate to the block
 * log, installs the block and clears the per-height consensus state, and may start a checkpoint.
 * replay_block_log applies records that are already stored: it neither completes certificates nor
 * appends. Both paths end in install, which updates the chain index, the validator-change record
 * and tip_commit, the last of which checkpoint_if_due reads.
 */
#include "node/chain_store.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "codec/encoding.h"
#include "ledger/blocks/block_apply.h"
#include "ledger/state/fixed_entries.h"
#include "ledger/staking/registry.h"
#include "ledger/staking/staking.h"
#include "node/checkpoint.h"

namespace l1::node {
namespace {

// The block is the tip now: remember it and its certificate.
void install(NodeState& node, const ledger::Block& block, validators::Commit commit,
             std::span<const ledger::Receipt> receipts) {
  // Both callers run this only after import_block has applied the block to node.tip, so the tip
  // here already reflects the block.
  node.index.install(block, commit, node.tip.last_validators(), receipts);
  node.validator_changes.note(block.header, commit, node.tip);
  // checkpoint_if_due builds the checkpoint head from this header, commit and set.
  node.tip_commit = TipCommit{std::move(commit), block.header, node.tip.last_validators()};
}

// Adds the precommits for the block that the machine holds and this node's
// own, where the certificate lacks them; the certificate's own entries win.
void complete_certificate(NodeState& node, const ledger::Block& block, const validators::ValidatorSet& deciding_set,
                          validators::Commit& commit) {
  const Hash32 hash = block.hash();
  const std::uint64_t height = block.header.height;
  std::vector<validators::CommitSig> extra;
  // The machine's precommits are used only while it is still at the block's height; any other
  // block gets at most this node's own signature.
  if (height == node.machine.height()) extra = node.machine.known_precommits(commit.round, hash);
  // This node adds its own signature only when its policy key is in the set that decided the
  // block.
  if (deciding_set.index_of(node.validator_key.policy)) {
    if (auto own = node.machine.own_commit_signature(height, hash, deciding_set, commit)) extra.push_back(*own);
  }
  // An entry is added only for a validator the certificate has no signature from yet, so the
  // certificate's own entries are kept.
  for (validators::CommitSig& sig : extra) {
    auto present = std::find_if(commit.signatures.begin(), commit.signatures.end(),
                                [&](const validators::CommitSig& s) { return s.validator == sig.validator; });
    if (present == commit.signatures.end()) commit.signatures.push_back(std::move(sig));
  }
  // The signatures end up ordered by validator; the sort is stable, so equal validators keep their
  // relative order.
  std::stable_sort(commit.signatures.begin(), commit.signatures.end(),
                   [](const validators::CommitSig& a, const validators::CommitSig& b) { return a.validator < b.validator; });
}

}  // namespace

// `after` goes to the log's replay. Stored records are imported without the judged evidence
// pointer, and their certificates are installed as stored.
Result<void, std::string> replay_block_log(NodeState& node, std::uint64_t after) {
  return node.block_log.replay([&node](ByteSpan payload) -> Result<void, std::string> {
    auto decoded = codec::decode<ledger::DecidedBlock>(payload);
    // The record did not decode, so its height is taken as the one above the tip.
    if (!decoded) return Err{"block log is corrupt at height " + std::to_string(node.tip.height() + 1)};
    const ledger::Block& block = decoded->block;
    auto receipts = ledger::import_block(node.tip, block, decoded->commit);
    if (!receipts) {
      return Err{"stored block " + std::to_string(block.header.height) + " failed validation: " +
                 receipts.error().text()};
    }
    // The certificate is moved into install, so it is not read after this call.
    install(node, block, std::move(decoded->commit), *receipts);
    return {};
  }, after);
}

void checkpoint_if_due(NodeState& node) {
  // There is nothing to checkpoint until a block has been installed, and nothing is done while the
  // writer says a checkpoint is not due.
  if (!node.tip_commit || !node.checkpoints.due(node.tip.height())) return;
  CheckpointHead head;
  head.genesis_hash = node.validator_changes.genesis_hash();
  head.header = node.tip_commit->header;
  head.commit = node.tip_commit->commit;
  head.deciding_set = node.tip_commit->set;
  head.changes = node.validator_changes.entries();
  // The index lengths are taken at the tip height, so they match the state in the head.
  head.index_lengths = codec::encode(node.index.lengths(), "encode index lengths");
  // Only the encoding runs here; sync_later lets the writer thread make the index durable before
  // it stores the file.
  node.checkpoints.write(encode_checkpoint(std::move(head), node.tip.state()), node.tip.height(),
                         node.index.sync_later());
}

Result<void, std::string> commit_block(NodeState& node, const ledger::Block& block, validators::Commit commit,
                                       Clock::time_point now) {
  // The set is captured before import_block changes node.tip, so it is the set of the tip that the
  // block is applied on.
  const validators::ValidatorSet deciding_set = node.tip.validators();
  // Errors return here, before the certificate is completed, the log is written or anything is
  // installed.
  auto receipts = ledger::import_block(node.tip, block, commit, &node.judged);
  if (!receipts) return Err{receipts.error().text()};

  // The certificate is completed after validation, so both the log record and the index carry the
  // completed certificate.
  complete_certificate(node, block, deciding_set, commit);
  Bytes record;
  // Reserving room for both encodings lets the record grow without reallocating.
  record.reserve(codec::encoded_size(block) + codec::encoded_size(commit));
  codec::encode_into(record, block, "encode block");
  codec::encode_into(record, commit, "encode commit");
  // The record is appended before install, so the block is in the log before it becomes the tip.
  node.block_log.append(record);
  install(node, block, std::move(commit), *receipts);

  // The pool is re-checked against the new tip.
  node.pool.readmit(node.tip);
  node.last_block = now;
  // Evidence that can no longer be punished in the next block is dropped.
  std::erase_if(node.evidence, [&](const ledger::Evidence& e) { return !evidence_applies(node, e); });
  node.machine.stop();
  // The moved-from outbox is cleared so the next height starts with an empty outbox.
  node.decided_outbox = std::move(node.outbox);
  node.outbox.clear();
  node.timers.clear();
  node.vote_log.reset();
  // This runs last, so a checkpoint sees the new tip and its tip_commit.
  checkpoint_if_due(node);
  return {};
}

Result<std::uint64_t, std::string> accept_block_bytes(NodeState& node, ByteSpan payload, Clock::time_point now) {
  auto decoded = codec::decode<ledger::DecidedBlock>(payload);
  if (!decoded) return Err{std::string("block is not readable")};
  // The height is read before commit_block takes the commit.
  const std::uint64_t height = decoded->block.header.height;
  auto committed = commit_block(node, decoded->block, std::move(decoded->commit), now);
  if (!committed) return Err{committed.error()};
  return height;
}

// The evidence is applied to a local copy of the tip's registry, in a context for the next height
// at the tip's timestamp. It applies when that trial succeeds, and the tip's state is not changed.
bool evidence_applies(const NodeState& node, const ledger::Evidence& evidence) {
  ledger::Registry registry = ledger::read_registry<ledger::Registry>(node.tip.state());
  const ledger::StakingContext ctx{node.tip.params(), node.tip.height() + 1, node.tip.timestamp(), node.tip.chain_id()};
  return ledger::apply_evidence(registry, ctx, evidence).ok();
}

}  // namespace l1::node
