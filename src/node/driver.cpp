/*
 * Drives the consensus machine for one node. The callbacks let the machine build a proposal from
 * the pool and judge a received block against the tip, and drain carries out what the machine
 * queues: it logs and sends proposals and votes, arms timers, commits decided blocks and keeps
 * evidence. tick fires due timers and starts the next height once pacing allows. handle_messages
 * admits messages for tip + 1, starting that height first when a verified message asks for it, and
 * folds late tip precommits into the tip certificate. Each call that can queue machine outputs is
 * followed by drain, and the time always comes in as an argument.
 */
#include "node/driver.h"

#include <string_view>
#include <unordered_set>
#include <algorithm>
#include <utility>

#include "codec/encoding.h"
#include "ledger/blocks/block_apply.h"
#include "ledger/blocks/block_builder.h"
#include "node/chain_store.h"
#include "node/console_line.h"
#include "node/fault_point.h"
#include "util/fatal.h"
#include "util/hex.h"

namespace l1::node {
namespace {

ledger::Block build_proposal(NodeState& node) {
  std::vector<ledger::Candidate> candidates = node.pool.candidates();
  // Keeps only the pool's leading candidates, up to the block's transaction limit: for example,
  // 250 candidates and a max_block_txs of 200 leave the first 200.
  candidates.resize(std::min<std::size_t>(candidates.size(), node.tip.params().max_block_txs));
  // With no tip certificate held, the proposal carries an empty default Commit as its last commit.
  const validators::Commit last_commit = node.tip_commit ? node.tip_commit->commit : validators::Commit{};
  // The same node.judged pointer goes to judge_block in callbacks, so building and judging share
  // whatever it records.
  ledger::BuiltBlock built = ledger::build_block(node.tip, candidates, node.evidence, last_commit, wall_clock_ms(),
                                                 node.validator_key.address, &node.judged);
  // Keep the pool consistent with what execution now refuses. A candidate
  // that only found the block full, or whose sender's earlier transaction
  // did (a nonce error), is not at fault: it waits for the next block, and
  // re-admission drops it if it no longer passes.
  std::vector<std::size_t> positions;
  for (const ledger::RefusedCandidate& r : built.refused) {
    const ledger::TxErrorKind kind = r.error.kind;
    // Only refusals that are the candidate's own fault are collected; block-full and nonce
    // refusals stay in the pool.
    if (kind != ledger::TxErrorKind::kBlockFull && kind != ledger::TxErrorKind::kNonce) positions.push_back(r.index);
  }
  // Skipped when nothing was at fault, so the pool is left untouched.
  if (!positions.empty()) node.pool.remove_and_readmit(positions, node.tip);
  return std::move(built.block);
}

// Both lambdas capture node by reference and read the tip when called, so the callbacks must not
// outlive node. The build callback ignores the height and round it is passed and always proposes
// on the current tip.
consensus::Callbacks callbacks(NodeState& node) {
  return {
      [&node](std::uint64_t, std::uint32_t) { return build_proposal(node); },
      [&node](const ledger::Block& block) {
        return ledger::judge_block(node.tip, block, static_cast<std::int64_t>(wall_clock_ms()), &node.judged);
      },
  };
}

void log_and_send(NodeState& node, const consensus::Message& message) {
  // On disk before it can leave the node.
  Bytes logged = node.vote_log.append(message);
  // The crash point sits between logging and queuing, so crash tests can cover a proposal that is
  // on disk but was never sent.
  if (std::holds_alternative<consensus::Proposal>(message) && fault_point_reached("proposal-logged")) crash_now();
  // The bytes queued are the ones vote_log.append returned, so what leaves is exactly what was
  // logged. No origin marks the entry as this node's own, and proposal_key is set only for a
  // proposal at tip + 1.
  node.outbox.push_back({std::move(logged), std::nullopt, proposal_key(message, node.tip.height() + 1), true});
}

// Carries out what the machine queued, in order, until it queues nothing more.
void drain(NodeState& node, Clock::time_point now) {
  // Asks again after each batch, so outputs queued while a batch is being carried out are handled
  // too. The loop ends only when a call returns an empty batch.
  for (std::vector<consensus::Output> outputs = node.machine.take_outputs(); !outputs.empty();
       outputs = node.machine.take_outputs()) {
    for (consensus::Output& output : outputs) {
      if (auto* p = std::get_if<consensus::BroadcastProposal>(&output)) {
        log_and_send(node, consensus::Message{std::move(p->proposal)});
      } else if (auto* v = std::get_if<consensus::BroadcastVote>(&output)) {
        log_and_send(node, consensus::Message{std::move(v->vote)});
      } else if (auto* t = std::get_if<consensus::ScheduleTimeout>(&output)) {
        // Example: a propose timeout in round 2 fires at now + 3000 + 1000 ms, that is, 4 s later.
        node.timers.push_back({now + timeout_after(t->step, t->round), t->height, t->round, t->step});
      } else if (auto* d = std::get_if<consensus::Decided>(&output)) {
        // A decided block that fails to commit ends the process through fatal.
        if (!commit_block(node, d->block, std::move(d->commit), now)) fatal("a decided block must apply");
      } else {
        // Any output not matched above is taken as FoundEvidence. std::get throws
        // bad_variant_access if it is anything else.
        record_evidence(node, std::get<consensus::FoundEvidence>(output).evidence);
      }
    }
  }
}

// What a new height would be for.
bool has_work(const NodeState& node) { return !node.pool.empty() || !node.evidence.empty(); }

bool height_started(const NodeState& node) {
  // A stopped machine, or one still at the tip's own height, counts as not started.
  return node.machine.running() && node.machine.height() == node.tip.height() + 1;
}

}  // namespace

std::chrono::milliseconds timeout_after(consensus::Step step, std::uint32_t round) {
  const std::int64_t base = step == consensus::Step::kPropose ? 3000 : 1000;
  // Examples: round 3 of a non-propose step gives 1000 + 1500 = 2500 ms. Rounds past 20 are
  // capped, so a propose step in round 50 gives 3000 + 10000 = 13000 ms.
  return std::chrono::milliseconds(base + 500 * static_cast<std::int64_t>(std::min<std::uint32_t>(round, 20)));
}

std::uint64_t wall_clock_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before the epoch gives 0 rather than a wrapped huge value.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void tick(NodeState& node, Clock::time_point now) {
  for (;;) {
    // Rescans after each firing, because drain may push new timers. Timers are taken in vector
    // order, not deadline order.
    auto due = std::find_if(node.timers.begin(), node.timers.end(), [&](const Timer& t) { return t.deadline <= now; });
    if (due == node.timers.end()) break;
    // Copied before erase, which invalidates `due`.
    const Timer timer = *due;
    node.timers.erase(due);
    node.machine.on_timeout(timer.step, timer.height, timer.round, callbacks(node));
    drain(node, now);
  }
  // Pacing counts from last_block. With work waiting and the last block at t, a tick at t + 500 ms
  // does nothing, while a tick at t + 600 ms starts the height.
  if (has_work(node) && now - node.last_block >= kBlockPacing) start_next_height(node, now);
}

std::optional<Clock::time_point> next_tick_due(const NodeState& node) {
  std::optional<Clock::time_point> due;
  for (const Timer& timer : node.timers) {
    if (!due || timer.deadline < *due) due = timer.deadline;
  }
  // Unlike tick, this also checks height_started, so a running height does not keep reporting a
  // pacing time that has already passed.
  if (has_work(node) && !height_started(node)) {
    const Clock::time_point start = node.last_block + kBlockPacing;
    if (!due || start < *due) due = start;
  }
  return due;
}

void start_next_height(NodeState& node, Clock::time_point now) {
  // Calling it again while tip + 1 runs does nothing.
  if (height_started(node)) return;
  // The new height is voted on by the tip's validator set.
  node.machine.new_height(node.tip.height() + 1, node.tip.validators());
  const consensus::Callbacks cb = callbacks(node);
  node.machine.start_round(0, cb.build);
  // Lets the machine act on whatever it already holds for the new round before its outputs are
  // drained.
  node.machine.check(cb);
  drain(node, now);
}

std::vector<ReceivedMessage> read_messages(std::vector<Bytes> encoded) {
  std::vector<ReceivedMessage> read;
  // Keys point into the buffers, which stay where they are when their vectors move.
  std::unordered_set<std::string_view> seen;
  for (Bytes& bytes : encoded) {
    // Empty entries are skipped before decoding.
    if (bytes.empty()) continue;
    const std::string_view key(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // A byte-identical repeat in the same batch is dropped, and the first copy is kept.
    if (!seen.insert(key).second) continue;
    auto decoded = consensus::decode_message(bytes);
    // Messages that fail to decode are dropped without a trace.
    if (decoded) read.push_back({std::move(bytes), std::move(*decoded)});
  }
  return read;
}

std::optional<ProposalKey> proposal_key(const consensus::Message& message, std::uint64_t height) {
  const auto* p = std::get_if<consensus::Proposal>(&message);
  // Votes, and proposals for any other height, get no key.
  if (p == nullptr || p->height != height) return std::nullopt;
  return ProposalKey{p->round, p->valid_round, p->block.hash(), p->proposer};
}

Bytes encode_outbox_entries(std::span<const OutboxEntry> outbox, std::span<const std::size_t> chosen) {
  // The reservation counts 4 bytes for the count, plus 4 bytes and the message for each entry. For
  // example, messages of 10 and 20 bytes reserve 4 + 14 + 24 = 42 bytes.
  std::size_t size = 4;
  for (std::size_t i : chosen) size += 4 + outbox[i].message.size();
  Bytes list;
  list.reserve(size);
  codec::encode_into(list, static_cast<std::uint32_t>(chosen.size()), "encode messages");
  for (std::size_t i : chosen) codec::encode_into(list, outbox[i].message, "encode messages");
  return list;
}

Bytes encode_outbox(std::span<const OutboxEntry> outbox, std::size_t first) {
  std::vector<std::size_t> all;
  // A `first` at or past the end gives a list with count 0.
  for (std::size_t i = first; i < outbox.size(); ++i) all.push_back(i);
  return encode_outbox_entries(outbox, all);
}

void handle_messages(NodeState& node, std::vector<Bytes> messages, std::optional<std::size_t> origin,
                     Clock::time_point now) {
  std::vector<ReceivedMessage> read = read_messages(std::move(messages));
  handle_messages(node, read, origin, now);
}

void handle_messages(NodeState& node, std::span<ReceivedMessage> messages, std::optional<std::size_t> origin,
                     Clock::time_point now) {
  for (ReceivedMessage& received : messages) {
    const consensus::Message& message = received.message;
    const std::uint64_t height = consensus::message_height(message);
    const std::uint64_t tip = node.tip.height();
    // Messages at the tip height are never relayed. Only a precommit for the tip block is used,
    // passed on as a one-signature commit.
    if (height == tip) {
      // A late precommit for the tip block strengthens its certificate.
      const auto* vote = std::get_if<validators::Vote>(&message);
      if (vote && vote->step == validators::VoteStep::kPrecommit && vote->block == node.tip.hash()) {
        validators::Commit single{vote->round, {validators::CommitSig{vote->validator, vote->signatures}}};
        handle_commit(node, height, single);
      }
      continue;
    }
    // Older heights, and heights more than one past the tip, are dropped.
    if (height != tip + 1) continue;
    if (!height_started(node)) {
      // A message must verify against the tip's validators before it can start a height, so one
      // that fails verification never starts it.
      if (!consensus::verify_message(node.tip.chain_id(), node.tip.validators(), height, message)) continue;
      start_next_height(node, now);
    }
    // Messages the machine does not take are neither relayed nor acted on.
    if (!node.machine.handle(message)) continue;
    // The bytes are moved out, so the caller's ReceivedMessage entries are left without their
    // bytes.
    node.outbox.push_back({std::move(received.bytes), origin, proposal_key(message, height)});
    node.machine.check(callbacks(node));
    drain(node, now);
  }
}

void handle_commit(NodeState& node, std::uint64_t height, const validators::Commit& commit) {
  // Ignored when there is no tip certificate or the commit is not for the tip height.
  if (!node.tip_commit || height != node.tip.height()) return;
  TipCommit& tip = *node.tip_commit;
  validators::Commit merged;
  merged.round = commit.round;
  // In the same round the new signatures join the held ones, and the held signature wins for a
  // validator that appears in both. In another round the new commit replaces the held one
  // outright.
  if (commit.round == tip.commit.round) {
    merged.signatures = tip.commit.signatures;
    for (const validators::CommitSig& sig : commit.signatures) {
      const bool present = std::any_of(merged.signatures.begin(), merged.signatures.end(),
                                       [&](const validators::CommitSig& s) { return s.validator == sig.validator; });
      if (!present) merged.signatures.push_back(sig);
    }
  } else {
    merged.signatures = commit.signatures;
  }
  // The merged signatures are ordered by validator.
  std::stable_sort(merged.signatures.begin(), merged.signatures.end(),
                   [](const validators::CommitSig& a, const validators::CommitSig& b) { return a.validator < b.validator; });
  // Example: 5 held signatures plus 3 new ones at the same round, 2 of them from new validators,
  // give 7, which is more than 5, so the merge goes on. A 5-signature commit from another round is
  // not more, so the old commit stays.
  if (merged.signatures.size() <= tip.commit.signatures.size()) return;
  // The held commit changes only when the merge verifies for the tip header's hash.
  if (!validators::verify_commit(tip.set, node.tip.chain_id(), height, tip.header.hash(), merged)) return;
  tip.commit = std::move(merged);
}

bool record_evidence(NodeState& node, const ledger::Evidence& evidence) {
  // The cap is checked first, so a full list refuses even new validators.
  if (node.evidence.size() >= kMaxPendingEvidence) return false;
  // One proof is kept per validator, whichever pair of messages it covers.
  const bool pending = std::any_of(node.evidence.begin(), node.evidence.end(),
                                   [&](const ledger::Evidence& e) { return e.validator == evidence.validator; });
  // Also refused when evidence_applies rejects it.
  if (pending || !evidence_applies(node, evidence)) return false;
  print_line("Validator " + to_hex(evidence.validator) + " signed two ways; proof recorded for the next block.");
  node.evidence.push_back(evidence);
  return true;
}

void resume_height(NodeState& node, std::vector<consensus::Message> logged, Clock::time_point now) {
  // With no logged messages, nothing is restored; the height starts later through tick or incoming
  // messages.
  if (logged.empty()) return;
  node.machine.restore(logged, node.tip.height() + 1, node.tip.validators(), callbacks(node));
  drain(node, now);
}

// The validator is looked up in the tip's active set by its policy.
bool is_validator(const NodeState& node) { return node.tip.validators().index_of(node.validator_key.policy).has_value(); }

}  // namespace l1::node
