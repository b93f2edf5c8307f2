// The code around the consensus machine: starting heights, firing timers,
// taking in messages, commits and evidence, and carrying out what the
// machine asks for. Every function that changes the state runs on its owner
// (see Node); clocks are passed in.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "consensus/message.h"
#include "consensus/output.h"
#include "ledger/records/evidence.h"
#include "node/node_state.h"
#include "util/bytes.h"
#include "validators/commit.h"

namespace l1::node {

// Blocks follow each other at least this far apart when this node starts them.
inline constexpr std::chrono::milliseconds kBlockPacing{600};

// Propose waits 3 s, votes 1 s, plus 500 ms per round up to round 20.
std::chrono::milliseconds timeout_after(consensus::Step step, std::uint32_t round);

// Milliseconds since the Unix epoch; 0 before it.
std::uint64_t wall_clock_ms();

// Fires due timers, then starts the next height when the pool or the
// evidence list has work and the pacing time has passed.
void tick(NodeState& node, Clock::time_point now);

// When tick next has something to do (a timer, or the pacing time of a height
// with work waiting); none while it has nothing ahead.
std::optional<Clock::time_point> next_tick_due(const NodeState& node);

// Starts the machine at tip + 1 in round 0, unless that height is running.
void start_next_height(NodeState& node, Clock::time_point now);

// A consensus message as it arrived, and decoded.
struct ReceivedMessage {
  Bytes bytes;
  consensus::Message message;
};

// Decodes a batch without the node lock, so that whatever a peer or client
// sends costs the lock holder nothing: undecodable messages and repeats of
// one in the same batch are dropped.
std::vector<ReceivedMessage> read_messages(std::vector<Bytes> encoded);

// Set for a proposal of height `height`.
std::optional<ProposalKey> proposal_key(const consensus::Message& message, std::uint64_t height);

// The chosen outbox entries, in the order given, as an encoded message list.
Bytes encode_outbox_entries(std::span<const OutboxEntry> outbox, std::span<const std::size_t> chosen);

// The outbox from `first` on as an encoded message list, written once,
// without copying each message first (proposals are megabytes).
Bytes encode_outbox(std::span<const OutboxEntry> outbox, std::size_t first);

// Messages from a peer (origin: its position) or from POST /api/consensus
// (no origin). Foreign-height ones are dropped.
// Accepted messages are moved into the outbox.
void handle_messages(NodeState& node, std::span<ReceivedMessage> messages, std::optional<std::size_t> origin,
                     Clock::time_point now);
// The same for encoded messages; undecodable ones are dropped.
void handle_messages(NodeState& node, std::vector<Bytes> messages, std::optional<std::size_t> origin,
                     Clock::time_point now);

// A certificate for the tip block: merged into the tip commit when it adds
// signatures and the merge still verifies.
void handle_commit(NodeState& node, std::uint64_t height, const validators::Commit& commit);

// Keeps a double-signing proof for the next block, once per validator and
// at most kMaxPendingEvidence; answers whether it was kept.
bool record_evidence(NodeState& node, const ledger::Evidence& evidence);

// Resumes the next height from the messages this node logged before a
// restart.
void resume_height(NodeState& node, std::vector<consensus::Message> logged, Clock::time_point now);

// Whether this node's validator key belongs to the active set.
bool is_validator(const NodeState& node);

}  // namespace l1::node
