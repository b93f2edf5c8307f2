/*
 * Files votes per validator and updates each value's tally as a vote lands, so reading power takes
 * a scan of distinct values rather than of all votes. StepVotes::add does not check for repeats;
 * callers pass only values new for that validator.
 */
#include "consensus/round_state.h"

namespace l1::consensus {

const FiledVote* StepVotes::find(ValidatorIndex v, const std::optional<Hash32>& block) const {
  // Nil matches a filed nil, since two empty optionals compare equal.
  for (const FiledVote& f : by_validator_[v]) {
    if (f.block == block) return &f;
  }
  return nullptr;
}

void StepVotes::add(ValidatorIndex v, validators::Power power, FiledVote vote) {
  std::vector<FiledVote>& list = by_validator_[v];
  // A validator's power enters `any_` only with its first vote of the step; power 5 voting A then
  // B adds 5 to `any_` once, and 5 each to A and B.
  if (list.empty()) any_ += power;
  // The value is new for this validator, so its power counts once per value.
  bool found = false;
  for (auto& [value, sum] : tallies_) {
    if (value == vote.block) {
      sum += power;
      found = true;
      break;
    }
  }
  if (!found) tallies_.emplace_back(vote.block, power);
  list.push_back(std::move(vote));
}

PowerSum StepVotes::power_for(const std::optional<Hash32>& block) const {
  for (const auto& [value, sum] : tallies_) {
    if (value == block) return sum;
  }
  return 0;
}

void RoundState::add(validators::VoteStep step, ValidatorIndex v, validators::Power power, FiledVote vote) {
  // `voted` spans both steps: prevoting and precommitting add a validator's power to `voter_power`
  // only once.
  if (!voted[v]) {
    voted[v] = true;
    voter_power += power;
  }
  votes(step).add(v, power, std::move(vote));
}

}  // namespace l1::consensus
