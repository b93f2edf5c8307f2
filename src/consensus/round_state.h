// What the machine knows about one round: the proposal it accepted and every
// vote filed, with the tallies the rules read kept up to date as votes land.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "crypto/signature.h"
#include "util/bytes.h"
#include "validators/power.h"
#include "validators/validator_set.h"
#include "validators/vote.h"

namespace l1::consensus {

using validators::PowerSum;
using validators::ValidatorIndex;

// A validator may sign at most this many distinct votes per round and step
// before the machine stops filing them.
inline constexpr std::size_t kMaxVotesPerValidator = 64;

// One filed vote: its value (a block hash, or none for nil) and signatures.
struct FiledVote {
  std::optional<Hash32> block;
  std::vector<crypto::IndexedSig> signatures;
};

// The votes of one step in one round: per validator, the distinct values it
// signed in arrival order (more than one means it signed two ways).
class StepVotes {
 public:
  explicit StepVotes(std::size_t validators) : by_validator_(validators) {}

  std::span<const FiledVote> of(ValidatorIndex v) const { return by_validator_[v]; }
  // The validator's vote for exactly this value, if any.
  const FiledVote* find(ValidatorIndex v, const std::optional<Hash32>& block) const;

  // Files a vote whose value the validator has not voted for yet.
  void add(ValidatorIndex v, validators::Power power, FiledVote vote);

  // Summed power of the distinct validators with a vote for this value.
  PowerSum power_for(const std::optional<Hash32>& block) const;
  // Summed power of the distinct validators with any vote.
  PowerSum power_any() const { return any_; }
  // Every value voted for, with its power, in the order first seen.
  std::span<const std::pair<std::optional<Hash32>, PowerSum>> tallies() const { return tallies_; }

 private:
  std::vector<std::vector<FiledVote>> by_validator_;
  std::vector<std::pair<std::optional<Hash32>, PowerSum>> tallies_;
  PowerSum any_ = 0;
};

struct AcceptedProposal {
  Hash32 block{};
  std::optional<std::uint32_t> valid_round;
};

struct RoundState {
  explicit RoundState(std::size_t validators)
      : prevotes(validators), precommits(validators), voted(validators, false) {}

  StepVotes& votes(validators::VoteStep step) {
    return step == validators::VoteStep::kPrevote ? prevotes : precommits;
  }
  const StepVotes& votes(validators::VoteStep step) const {
    return step == validators::VoteStep::kPrevote ? prevotes : precommits;
  }
  // Files the vote and keeps the count of distinct voters of either step.
  void add(validators::VoteStep step, ValidatorIndex v, validators::Power power, FiledVote vote);

  StepVotes prevotes;
  StepVotes precommits;
  std::optional<AcceptedProposal> proposal;  // the first valid proposal of the round
  bool prevote_timeout_scheduled = false;
  bool precommit_timeout_scheduled = false;
  bool polka_handled = false;  // the lock rule fired in this round
  // Distinct validators with a prevote or a precommit here, and their power:
  // what a round skip weighs.
  std::vector<bool> voted;
  PowerSum voter_power = 0;
};

}  // namespace l1::consensus
