// The round-based agreement that decides one block per height (Tendermint:
// propose, prevote, precommit; locked and valid blocks; timeouts that move a
// stuck round on), as a pure state machine. It reads no clock, draws no
// randomness and does no I/O: the driver feeds it messages, timeouts and new
// heights, and carries out the outputs it queues.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "consensus/message.h"
#include "consensus/output.h"
#include "consensus/proposal.h"
#include "consensus/round_state.h"
#include "consensus/signature_checker.h"
#include "consensus/signer.h"
#include "ledger/records/block.h"
#include "util/bytes.h"
#include "validators/commit.h"
#include "validators/rotation.h"
#include "validators/validator_set.h"
#include "validators/vote.h"

namespace l1::consensus {

// Builds a new block for (height, round) when this node proposes.
using BuildBlock = std::function<ledger::Block(std::uint64_t height, std::uint32_t round)>;
// Whether a proposed block is valid to decide. Asked at most once per block
// per height; the answer is remembered.
using JudgeBlock = std::function<bool(const ledger::Block& block)>;

struct Callbacks {
  BuildBlock build;
  JudgeBlock judge;
};

// A (round, block) pair: what the node is locked on, or the latest block it
// saw more than two thirds prevote.
struct RoundBlock {
  std::uint32_t round = 0;
  Hash32 block{};

  bool operator==(const RoundBlock&) const = default;
};

enum class Judgement : std::uint8_t { kNotJudged, kValid, kInvalid };

struct KnownBlock {
  ledger::Block block;
  Judgement judgement = Judgement::kNotJudged;
};

class Machine {
 public:
  // Without a signer the machine follows the rounds but never signs. The
  // checker must outlive the machine.
  Machine(ChainId chain_id, std::optional<Signer> signer, const SignatureChecker& checker = real_signatures());

  // Starts a height with its validator set (which must not be empty): finds
  // the own index, clears every per-height record and the outbox. The driver
  // then calls start_round(0).
  void new_height(std::uint64_t height, validators::ValidatorSet set);

  // Enters round r at step Propose; proposes when this node is r's proposer,
  // otherwise asks for a propose timeout.
  void start_round(std::uint32_t round, const BuildBlock& build);

  // Files a proposal or vote of the current height; true when it was new and
  // valid (the driver relays only those). The driver calls check afterwards.
  bool handle(const Message& message);
  bool handle(const Proposal& proposal);
  bool handle(const validators::Vote& vote);

  // Applies the rules until none fires (see machine.cpp). Round skips may
  // propose, so it needs both callbacks.
  void check(const Callbacks& callbacks);

  // A timeout that was scheduled for (height, round, step) has passed. Stale
  // ones are ignored.
  void on_timeout(Step step, std::uint64_t height, std::uint32_t round, const Callbacks& callbacks);

  // Rebuilds the height after a restart from the messages logged for it:
  // files this node's own messages again, queues them for re-broadcast,
  // locks on its latest precommitted block (which also becomes the valid
  // block, the one it re-proposes) and resumes at its last round
  // and step without signing anything it signed already.
  void restore(std::span<const Message> logged, std::uint64_t height, validators::ValidatorSet set,
               const Callbacks& callbacks);

  // The height was committed from outside (a block decided by others): stop
  // acting on it until the next new_height. Late messages are still filed.
  void stop() { running_ = false; }

  // The precommits filed for `block` in `round` of the current height, one
  // entry per validator, sorted by validator; empty when there are none.
  std::vector<validators::CommitSig> known_precommits(std::uint32_t round, const Hash32& block) const;

  // This node's precommit signatures for a block that `commit` (made in
  // `set`) proves decided at `height`, to complete a stored certificate.
  // Reuses the precommit already cast; otherwise signs one and, at the
  // current height, files it so that no conflicting precommit follows.
  // Nothing without a key in the set, below the current height, for a
  // commit that does not verify, or when the node precommitted something
  // else in that round (signing now would be a double vote).
  std::optional<validators::CommitSig> own_commit_signature(std::uint64_t height, const Hash32& block,
                                                            const validators::ValidatorSet& set,
                                                            const validators::Commit& commit);

  // Outputs queued since the last call, in order.
  std::vector<Output> take_outputs();
  const std::vector<Output>& outputs() const { return outbox_; }

  ChainId chain_id() const { return chain_id_; }
  std::uint64_t height() const { return height_; }
  std::uint32_t round() const { return round_; }
  Step step() const { return step_; }
  bool running() const { return running_; }
  const std::optional<RoundBlock>& locked() const { return locked_; }
  const std::optional<RoundBlock>& valid() const { return valid_; }
  const validators::ValidatorSet& validator_set() const { return validators_; }
  // Set when the signer's policy is in the set.
  std::optional<ValidatorIndex> own_index() const { return own_index_; }
  const RoundState* round_state(std::uint32_t round) const;
  const KnownBlock* known_block(const Hash32& hash) const;
  const Signer* signer() const { return signer_ ? &*signer_ : nullptr; }

 private:
  // The rules of check, in the order they are tried.
  bool decide_on_precommit_quorum(const JudgeBlock& judge);
  bool skip_to_later_round(const BuildBlock& build);
  bool prevote_on_proposal(const JudgeBlock& judge);
  void schedule_prevote_timeout();
  bool lock_on_polka(const JudgeBlock& judge);
  bool precommit_nil_on_nil_polka();
  void schedule_precommit_timeout();

  void cast_vote(validators::VoteStep step, const std::optional<Hash32>& block);
  bool judged_valid(const Hash32& hash, const JudgeBlock& judge);
  ValidatorIndex proposer_of(std::uint32_t round);
  RoundState& round_state_at(std::uint32_t round);
  RoundState* find_round(std::uint32_t round);
  bool within_round_window(std::uint32_t round) const;
  validators::Vote vote_from(validators::VoteStep step, std::uint32_t round, ValidatorIndex v,
                             const FiledVote& filed) const;

  ChainId chain_id_;
  std::optional<Signer> signer_;
  const SignatureChecker* checker_;

  validators::ValidatorSet validators_;
  std::optional<ValidatorIndex> own_index_;
  std::uint64_t height_ = 0;
  std::uint32_t round_ = 0;
  Step step_ = Step::kPropose;
  bool running_ = false;
  std::optional<RoundBlock> locked_;
  std::optional<RoundBlock> valid_;
  std::map<std::uint32_t, RoundState> rounds_;
  std::map<Hash32, KnownBlock> blocks_;
  std::vector<Output> outbox_;

  // Proposers of rounds 0, 1, ... of this height, extended on demand with the
  // rotation carried along in `rotation_`.
  std::vector<ValidatorIndex> proposers_;
  std::vector<validators::RotationEntry> rotation_;
};

}  // namespace l1::consensus
