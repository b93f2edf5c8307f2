// Everything a running node keeps in memory, and the one lock around it.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "consensus/machine.h"
#include "consensus/output.h"
#include "ledger/records/block.h"
#include "ledger/state/chain_tip.h"
#include "ledger/genesis/genesis.h"
#include "ledger/records/evidence.h"
#include "ledger/records/tx_error.h"
#include "node/block_log.h"
#include "node/checkpoint_writer.h"
#include "node/chain_index.h"
#include "node/node_key.h"
#include "node/query_window.h"
#include "node/tx_feed.h"
#include "node/tx_pool.h"
#include "node/validator_changes.h"
#include "node/vote_log.h"
#include "util/bytes.h"
#include "util/mutex.h"
#include "validators/commit.h"
#include "validators/validator_set.h"

namespace l1::node {

using Clock = std::chrono::steady_clock;

// Pending evidence is capped so a flood of proofs cannot grow the node.
inline constexpr std::size_t kMaxPendingEvidence = 64;

// An encoded consensus message of the height being decided. Messages are
// never sent back to the peer they came from.
struct OutboxEntry {
  Bytes message;
  std::optional<std::size_t> origin;  // peer position; none for this node's own
};

struct Timer {
  Clock::time_point deadline;
  std::uint64_t height = 0;
  std::uint32_t round = 0;
  consensus::Step step = consensus::Step::kPropose;
};

// The certificate of the latest block, grown as late precommits arrive, with
// what is needed to check it.
struct TipCommit {
  validators::Commit commit;
  ledger::Header header;
  validators::ValidatorSet set;  // the set that decided the block
};

// What submission made of the transactions offered since start-up.
struct SubmissionCounts {
  std::uint64_t admitted = 0;
  std::uint64_t pool_full = 0;
  std::uint64_t too_large = 0;
  std::array<std::uint64_t, ledger::kTxErrorKinds> refused{};  // by transaction error
};

// Lives at one place for the life of the node (the pool's lock cannot move).
struct NodeState {
  NodeState(const NodeState&) = delete;
  NodeState& operator=(const NodeState&) = delete;
  NodeState(ledger::Genesis genesis_record, ledger::ChainTip genesis_tip, BlockLog blocks, VoteLog votes,
            NodeKey validator, std::optional<NodeKey> faucet_key, std::vector<std::string> peer_list);

  ledger::Genesis genesis;
  std::uint64_t genesis_supply = 0;  // allocations plus genesis stakes
  ledger::ChainTip tip;
  BlockLog block_log;
  VoteLog vote_log;
  consensus::Machine machine;
  NodeKey validator_key;
  std::optional<NodeKey> faucet;
  std::vector<std::string> peers;

  TxPool pool;
  TxFeed feed;
  std::vector<OutboxEntry> outbox;
  std::vector<Timer> timers;
  std::vector<ledger::Evidence> evidence;
  std::optional<TipCommit> tip_commit;
  Clock::time_point last_block;
  ChainIndex index;
  ValidatorChanges validator_changes;
  CheckpointWriter checkpoints;
  QueryWindow query_window{Clock::now()};
  SubmissionCounts submissions;
  // Addresses the faucet served lately, with the time of their grant.
  std::unordered_map<crypto::Address, Clock::time_point, Hash32Hasher> faucet_grants;
  // The same for the clients that asked (see faucet.h), and the times of the
  // grants of the last minute, oldest first, against the budget per minute.
  std::unordered_map<std::string, Clock::time_point> faucet_clients;
  std::deque<Clock::time_point> faucet_recent;
  std::uint32_t faucet_per_minute = 60;
};

// The node state behind the node lock. Every thread reaches the state only
// through here, so the compiler checks that the lock is held.
class Node {
 public:
  explicit Node(std::unique_ptr<NodeState> initial) : state_(std::move(initial)) {}

  Mutex& lock() L1_RETURN_CAPABILITY(mu_) { return mu_; }
  NodeState& state() L1_REQUIRES(mu_) { return *state_; }
  // The pool prepares submissions without the node lock (it locks its own
  // sender table), so it is reachable without it.
  const TxPool& pool() const L1_NO_THREAD_SAFETY_ANALYSIS { return state_->pool; }

 private:
  Mutex mu_;
  std::unique_ptr<NodeState> state_ L1_PT_GUARDED_BY(mu_);
};

}  // namespace l1::node
