// Committing decided blocks: the one road by which the chain grows, whether a
// block was decided here, uploaded by a peer or read back at start-up.
#pragma once

#include <cstdint>
#include <string>

#include "ledger/records/block.h"
#include "node/node_state.h"
#include "util/bytes.h"
#include "util/result.h"
#include "validators/commit.h"

namespace l1::node {

// Replays blocks.bin into the state (start-up only): every stored block
// above `after` (the height the state was loaded at) is checked and applied
// in order and installed. Errors: "block log is corrupt at height {}",
// "stored block {} failed validation: {}", or the system's text when a torn
// tail cannot be cut.
Result<void, std::string> replay_block_log(NodeState& node, std::uint64_t after = 0);

// Takes a checkpoint of the tip when one is due and hands it to the writer;
// the slow part runs off the node lock.
void checkpoint_if_due(NodeState& node);

// Checks and applies the block with its certificate, completes the
// certificate with the precommits this node knows, writes the record (a
// failed write stops the node), installs the block and clears the
// per-height bookkeeping. On error (the block error's text) nothing changed.
Result<void, std::string> commit_block(NodeState& node, const ledger::Block& block, validators::Commit commit,
                                       Clock::time_point now);

// A block record's payload as a peer sends it: "block is not readable", or
// commit_block's outcome. Answers the block's height.
Result<std::uint64_t, std::string> accept_block_bytes(NodeState& node, ByteSpan payload, Clock::time_point now);

// Whether the evidence could still be punished in the next block.
bool evidence_applies(const NodeState& node, const ledger::Evidence& evidence);

}  // namespace l1::node
