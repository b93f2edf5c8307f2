#include "consensus/machine.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "util/fatal.h"

namespace l1::consensus {

using validators::CommitSig;
using validators::Vote;
using validators::VoteStep;

namespace {

constexpr std::uint32_t kRoundWindow = 100;
constexpr std::uint32_t kLastRound = std::numeric_limits<std::uint32_t>::max();

}  // namespace

Machine::Machine(ChainId chain_id, std::optional<Signer> signer, const SignatureChecker& checker)
    : chain_id_(chain_id), signer_(std::move(signer)), checker_(&checker) {}

void Machine::new_height(std::uint64_t height, validators::ValidatorSet set) {
  if (set.size() == 0) fatal("consensus needs a validator");
  validators_ = std::move(set);
  own_index_ = signer_ ? validators_.index_of(signer_->policy()) : std::nullopt;
  height_ = height;
  round_ = 0;
  step_ = Step::kPropose;
  running_ = true;
  locked_.reset();
  valid_.reset();
  rounds_.clear();
  blocks_.clear();
  outbox_.clear();
  proposers_.clear();
  rotation_.clear();
  for (const validators::Validator& v : validators_.validators) rotation_.push_back({v.priority, v.power});
}

void Machine::start_round(std::uint32_t round, const BuildBlock& build) {
  round_ = round;
  step_ = Step::kPropose;
  RoundState& rs = round_state_at(round);

  if (!own_index_ || proposer_of(round) != *own_index_) {
    outbox_.push_back(ScheduleTimeout{height_, round, Step::kPropose});
    return;
  }
  if (rs.proposal) return;

  // Re-offer the block that more than two thirds prevoted most recently, so
  // that nodes locked on it can follow; otherwise offer a fresh one.
  std::optional<std::uint32_t> valid_round;
  Hash32 hash{};
  const ledger::Block* block = nullptr;
  if (valid_) {
    auto it = blocks_.find(valid_->block);
    if (it != blocks_.end()) {
      valid_round = valid_->round;
      hash = it->first;
      block = &it->second.block;
    }
  }
  if (!block) {
    ledger::Block built = build(height_, round);
    hash = built.hash();
    // Its own block needs no judgement: the node built it from its tip.
    KnownBlock& known = blocks_[hash];
    known.block = std::move(built);
    known.judgement = Judgement::kValid;
    block = &known.block;
  }

  Proposal proposal{height_, round, valid_round, *block, *own_index_, {}};
  proposal.signatures = signer_->sign(proposal_hash(chain_id_, height_, round, valid_round, hash));
  rs.proposal = AcceptedProposal{hash, valid_round};
  outbox_.push_back(BroadcastProposal{std::move(proposal)});
}

bool Machine::handle(const Message& message) {
  return std::visit([this](const auto& m) { return handle(m); }, message);
}

bool Machine::handle(const Proposal& p) {
  if (validators_.size() == 0) return false;
  // Cheap tests first; all of them must hold, so the order changes only the
  // cost of a refusal.
  if (!within_round_window(p.round)) return false;
  if (p.height != height_ || p.block.header.height != height_) return false;
  if (p.valid_round && *p.valid_round >= p.round) return false;
  if (p.proposer != proposer_of(p.round)) return false;
  if (const RoundState* rs = find_round(p.round); rs && rs->proposal) return false;
  if (!p.block.structure_ok()) return false;
  const Hash32 hash = p.block.hash();
  const crypto::AuthPolicy& policy = validators_[p.proposer].policy;
  if (!checker_->verify(policy, proposal_hash(chain_id_, p.height, p.round, p.valid_round, hash), p.signatures)) {
    return false;
  }
  blocks_.try_emplace(hash, KnownBlock{p.block, Judgement::kNotJudged});
  round_state_at(p.round).proposal = AcceptedProposal{hash, p.valid_round};
  return true;
}

bool Machine::handle(const Vote& vote) {
  if (!within_round_window(vote.round) || vote.validator >= validators_.size()) return false;
  if (vote.height != height_) return false;  // its signature could not match our vote hash anyway

  const StepVotes* existing = nullptr;
  if (RoundState* rs = find_round(vote.round)) existing = &rs->votes(vote.step);
  const std::size_t earlier = existing ? existing->of(vote.validator).size() : 0;
  if (existing && existing->find(vote.validator, vote.block)) return false;
  if (earlier > 0) {
    // A second value is filed only when it names a block we hold, and a
    // validator's conflicting votes are capped.
    if (vote.block && !blocks_.contains(*vote.block)) return false;
    if (earlier >= kMaxVotesPerValidator) return false;
  }

  const validators::Validator& voter = validators_[vote.validator];
  const Hash32 message = validators::vote_hash(chain_id_, vote.step, height_, vote.round, vote.block);
  if (!checker_->verify(voter.policy, message, vote.signatures)) return false;

  RoundState& rs = round_state_at(vote.round);
  if (earlier == 1) {
    const FiledVote& first = rs.votes(vote.step).of(vote.validator).front();
    ledger::Evidence evidence{voter.policy.address(),
                              ledger::EvidenceVote::from(vote_from(vote.step, vote.round, vote.validator, first)),
                              ledger::EvidenceVote::from(vote)};
    outbox_.push_back(FoundEvidence{std::move(evidence)});
  }
  rs.add(vote.step, vote.validator, voter.power, FiledVote{vote.block, vote.signatures});
  return true;
}

void Machine::check(const Callbacks& callbacks) {
  while (running_) {
    if (decide_on_precommit_quorum(callbacks.judge)) return;
    if (skip_to_later_round(callbacks.build)) continue;
    if (prevote_on_proposal(callbacks.judge)) continue;
    schedule_prevote_timeout();
    if (lock_on_polka(callbacks.judge)) continue;
    if (precommit_nil_on_nil_polka()) continue;
    schedule_precommit_timeout();
    return;
  }
}

// Decide: more than two thirds precommitted a block we hold and judge valid,
// in any round. Rounds are tried from the earliest.
bool Machine::decide_on_precommit_quorum(const JudgeBlock& judge) {
  for (auto& [round, rs] : rounds_) {
    for (const auto& [value, power] : rs.precommits.tallies()) {
      if (!value || !validators_.more_than_two_thirds(power)) continue;
      if (!judged_valid(*value, judge)) continue;
      running_ = false;
      validators::Commit commit{round, known_precommits(round, *value)};
      outbox_.push_back(Decided{blocks_.at(*value).block, std::move(commit)});
      return true;
    }
  }
  return false;
}

// Round skip: validators with more than one third of the power already vote
// in a later round, so at least one honest node is there; join the highest.
bool Machine::skip_to_later_round(const BuildBlock& build) {
  for (auto it = rounds_.rbegin(); it != rounds_.rend() && it->first > round_; ++it) {
    if (validators_.more_than_one_third(it->second.voter_power)) {
      start_round(it->first, build);
      return true;
    }
  }
  return false;
}

// Prevote on the proposal: in step Propose, the round's proposal has arrived.
// A fresh proposal gets our prevote when we are free (not locked, or locked
// on it) and judge it valid. A re-proposal from valid round vr waits until
// more than two thirds prevoted it in vr; then a lock from round vr or
// earlier no longer binds us.
bool Machine::prevote_on_proposal(const JudgeBlock& judge) {
  if (step_ != Step::kPropose) return false;
  RoundState& rs = round_state_at(round_);
  if (!rs.proposal) return false;
  const Hash32 b = rs.proposal->block;
  const std::optional<std::uint32_t> vr = rs.proposal->valid_round;

  bool free = !locked_ || locked_->block == b;
  if (vr) {
    const RoundState* polka_round = find_round(*vr);
    if (!polka_round || !validators_.more_than_two_thirds(polka_round->prevotes.power_for(b))) return false;
    free = free || locked_->round <= *vr;
  }
  const bool for_block = free && judged_valid(b, judge);
  cast_vote(VoteStep::kPrevote, for_block ? std::optional<Hash32>(b) : std::nullopt);
  step_ = Step::kPrevote;
  return true;
}

// Prevote timeout: in step Prevote, prevotes of this round from more than two
// thirds of the power have arrived without settling on a value. Asked once.
void Machine::schedule_prevote_timeout() {
  if (step_ != Step::kPrevote) return;
  RoundState& rs = round_state_at(round_);
  if (rs.prevote_timeout_scheduled || !validators_.more_than_two_thirds(rs.prevotes.power_any())) return;
  rs.prevote_timeout_scheduled = true;
  outbox_.push_back(ScheduleTimeout{height_, round_, Step::kPrevote});
}

// Lock: more than two thirds prevoted this round's proposal B and we judge B
// valid. In step Prevote we lock on B and precommit it; in either step B
// becomes the valid block that our next proposal re-offers. Fires once per
// round.
bool Machine::lock_on_polka(const JudgeBlock& judge) {
  if (step_ != Step::kPrevote && step_ != Step::kPrecommit) return false;
  RoundState& rs = round_state_at(round_);
  if (!rs.proposal || rs.polka_handled) return false;
  const Hash32 b = rs.proposal->block;
  if (!validators_.more_than_two_thirds(rs.prevotes.power_for(b))) return false;
  if (!judged_valid(b, judge)) return false;
  rs.polka_handled = true;
  if (step_ == Step::kPrevote) {
    locked_ = RoundBlock{round_, b};
    cast_vote(VoteStep::kPrecommit, b);
    step_ = Step::kPrecommit;
  }
  valid_ = RoundBlock{round_, b};
  return true;
}

// Precommit nil: in step Prevote, more than two thirds prevoted nil.
bool Machine::precommit_nil_on_nil_polka() {
  if (step_ != Step::kPrevote) return false;
  const RoundState& rs = round_state_at(round_);
  if (!validators_.more_than_two_thirds(rs.prevotes.power_for(std::nullopt))) return false;
  cast_vote(VoteStep::kPrecommit, std::nullopt);
  step_ = Step::kPrecommit;
  return true;
}

// Precommit timeout: precommits of this round from more than two thirds of
// the power have arrived without deciding. Asked once, whatever the step.
void Machine::schedule_precommit_timeout() {
  RoundState& rs = round_state_at(round_);
  if (rs.precommit_timeout_scheduled || !validators_.more_than_two_thirds(rs.precommits.power_any())) return;
  rs.precommit_timeout_scheduled = true;
  outbox_.push_back(ScheduleTimeout{height_, round_, Step::kPrecommit});
}

void Machine::on_timeout(Step step, std::uint64_t height, std::uint32_t round, const Callbacks& callbacks) {
  if (!running_ || height != height_ || round != round_) return;
  switch (step) {
    case Step::kPropose:
      // No acceptable proposal in time.
      if (step_ == Step::kPropose) {
        cast_vote(VoteStep::kPrevote, std::nullopt);
        step_ = Step::kPrevote;
      }
      break;
    case Step::kPrevote:
      // Prevotes did not settle on a value in time.
      if (step_ == Step::kPrevote) {
        cast_vote(VoteStep::kPrecommit, std::nullopt);
        step_ = Step::kPrecommit;
      }
      break;
    case Step::kPrecommit:
      // Precommits did not decide in time: the round is over.
      if (round_ == kLastRound) return;
      start_round(round_ + 1, callbacks.build);
      break;
  }
  check(callbacks);
}

void Machine::restore(std::span<const Message> logged, std::uint64_t height, validators::ValidatorSet set,
                      const Callbacks& callbacks) {
  new_height(height, std::move(set));
  for (const Message& m : logged) round_ = std::max(round_, message_round(m));

  if (own_index_) {
    for (const Message& m : logged) {
      if (message_signer(m) != *own_index_ || !handle(m)) continue;
      const std::uint32_t r = message_round(m);
      round_ = std::max(round_, r);
      if (const auto* v = std::get_if<Vote>(&m); v && v->step == VoteStep::kPrecommit && v->block) {
        if (!locked_ || r >= locked_->round) locked_ = RoundBlock{r, *v->block};
      }
      if (const auto* p = std::get_if<Proposal>(&m)) {
        outbox_.push_back(BroadcastProposal{*p});
      } else {
        outbox_.push_back(BroadcastVote{std::get<Vote>(m)});
      }
    }
    // A lock came with a polka, so its block is also the valid one: a
    // restored proposer must re-offer it, or nodes locked on it wait for a
    // re-proposal that never comes.
    valid_ = locked_;
  }

  RoundState& rs = round_state_at(round_);
  const bool precommitted = own_index_ && !rs.precommits.of(*own_index_).empty();
  const bool prevoted = own_index_ && !rs.prevotes.of(*own_index_).empty();
  if (precommitted) {
    step_ = Step::kPrecommit;
    rs.precommit_timeout_scheduled = true;
  } else if (prevoted) {
    step_ = Step::kPrevote;
    rs.prevote_timeout_scheduled = true;
  } else {
    step_ = Step::kPropose;
  }
  outbox_.push_back(ScheduleTimeout{height_, round_, step_});
  check(callbacks);
}

std::vector<CommitSig> Machine::known_precommits(std::uint32_t round, const Hash32& block) const {
  std::vector<CommitSig> out;
  const RoundState* rs = round_state(round);
  if (!rs) return out;
  const std::optional<Hash32> value = block;
  for (std::size_t v = 0; v < validators_.size(); ++v) {
    const auto index = static_cast<ValidatorIndex>(v);
    if (const FiledVote* f = rs->precommits.find(index, value)) out.push_back({index, f->signatures});
  }
  return out;
}

std::optional<CommitSig> Machine::own_commit_signature(std::uint64_t height, const Hash32& block,
                                                       const validators::ValidatorSet& set,
                                                       const validators::Commit& commit) {
  if (!signer_) return std::nullopt;
  const std::optional<ValidatorIndex> index = set.index_of(signer_->policy());
  if (!index || height < height_) return std::nullopt;
  if (!checker_->verify_commit(set, chain_id_, height, block, commit)) return std::nullopt;

  const bool current = height == height_ && *index < validators_.size();
  if (current) {
    if (const RoundState* rs = round_state(commit.round)) {
      for (const FiledVote& f : rs->precommits.of(*index)) {
        if (f.block == block) return CommitSig{*index, f.signatures};
      }
      if (!rs->precommits.of(*index).empty()) return std::nullopt;
    }
  }
  std::vector<crypto::IndexedSig> signatures =
      signer_->sign(validators::vote_hash(chain_id_, VoteStep::kPrecommit, height, commit.round, block));
  if (current) {
    round_state_at(commit.round)
        .add(VoteStep::kPrecommit, *index, validators_[*index].power, FiledVote{block, signatures});
  }
  return CommitSig{*index, std::move(signatures)};
}

std::vector<Output> Machine::take_outputs() { return std::exchange(outbox_, {}); }

const RoundState* Machine::round_state(std::uint32_t round) const {
  auto it = rounds_.find(round);
  return it == rounds_.end() ? nullptr : &it->second;
}

const KnownBlock* Machine::known_block(const Hash32& hash) const {
  auto it = blocks_.find(hash);
  return it == blocks_.end() ? nullptr : &it->second;
}

// Only a validator with a signer votes, and only once per round and step.
void Machine::cast_vote(VoteStep step, const std::optional<Hash32>& block) {
  if (!signer_ || !own_index_) return;
  RoundState& rs = round_state_at(round_);
  if (!rs.votes(step).of(*own_index_).empty()) return;
  Vote vote{step, height_, round_, block, *own_index_, {}};
  vote.signatures = signer_->sign(validators::vote_hash(chain_id_, vote));
  rs.add(step, *own_index_, validators_[*own_index_].power, FiledVote{block, vote.signatures});
  outbox_.push_back(BroadcastVote{std::move(vote)});
}

bool Machine::judged_valid(const Hash32& hash, const JudgeBlock& judge) {
  auto it = blocks_.find(hash);
  if (it == blocks_.end()) return false;
  KnownBlock& known = it->second;
  if (known.judgement == Judgement::kNotJudged) {
    known.judgement = judge(known.block) ? Judgement::kValid : Judgement::kInvalid;
  }
  return known.judgement == Judgement::kValid;
}

ValidatorIndex Machine::proposer_of(std::uint32_t round) {
  while (proposers_.size() <= round) {
    proposers_.push_back(static_cast<ValidatorIndex>(validators::rotation_step(rotation_)));
  }
  return proposers_[round];
}

RoundState& Machine::round_state_at(std::uint32_t round) {
  auto it = rounds_.find(round);
  if (it == rounds_.end()) it = rounds_.emplace(round, RoundState(validators_.size())).first;
  return it->second;
}

RoundState* Machine::find_round(std::uint32_t round) {
  auto it = rounds_.find(round);
  return it == rounds_.end() ? nullptr : &it->second;
}

bool Machine::within_round_window(std::uint32_t round) const {
  const std::uint32_t limit = round_ > kLastRound - kRoundWindow ? kLastRound : round_ + kRoundWindow;
  return round <= limit;
}

Vote Machine::vote_from(VoteStep step, std::uint32_t round, ValidatorIndex v, const FiledVote& filed) const {
  return Vote{step, height_, round, filed.block, v, filed.signatures};
}

}  // namespace l1::consensus
