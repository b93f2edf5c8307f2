// What the state machine asks its driver to do, queued in the order it
// arose: send a message, arm a timer, store a decided block, keep evidence.
#pragma once

#include <cstdint>
#include <variant>

#include "consensus/proposal.h"
#include "ledger/records/block.h"
#include "ledger/records/evidence.h"
#include "validators/commit.h"
#include "validators/vote.h"

namespace l1::consensus {

// Encoded to the driver as 0, 1, 2.
enum class Step : std::uint8_t { kPropose = 0, kPrevote = 1, kPrecommit = 2 };

// Log, then send to peers.
struct BroadcastProposal {
  Proposal proposal;
};

// Log, then send to peers.
struct BroadcastVote {
  validators::Vote vote;
};

// Call on_timeout with the same values once the step's timeout has passed.
struct ScheduleTimeout {
  std::uint64_t height = 0;
  std::uint32_t round = 0;
  Step step = Step::kPropose;

  bool operator==(const ScheduleTimeout&) const = default;
};

// Store and apply the block, then move to the next height.
struct Decided {
  ledger::Block block;
  validators::Commit commit;
};

// A validator signed two different votes for one height, round and step.
struct FoundEvidence {
  ledger::Evidence evidence;
};

using Output = std::variant<BroadcastProposal, BroadcastVote, ScheduleTimeout, Decided, FoundEvidence>;

}  // namespace l1::consensus
