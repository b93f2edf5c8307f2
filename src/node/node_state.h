// Everything a running node keeps in memory, and the one lock around it.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <type_traits>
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
#include "ledger/blocks/block_apply.h"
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
#include "util/shared_mutex.h"
#include "validators/commit.h"
#include "validators/validator_set.h"

namespace l1::node {

using Clock = std::chrono::steady_clock;

// Pending evidence is capped so a flood of proofs cannot grow the node.
inline constexpr std::size_t kMaxPendingEvidence = 64;

// An encoded consensus message of the height being decided. Messages are
// never sent back to the peer they came from.
// Which proposal a message is: who offered which block in which round.
struct ProposalKey {
  std::uint32_t round = 0;
  std::optional<std::uint32_t> valid_round;
  Hash32 block{};
  std::uint32_t proposer = 0;

  bool operator==(const ProposalKey&) const = default;
};

struct OutboxEntry {
  Bytes message;
  // The peer position it was pulled from; none for this node's own and for
  // those posted to it (a post does not say who sent it).
  std::optional<std::size_t> origin;
  std::optional<ProposalKey> proposal;  // set for proposals
  bool own = false;                     // made and signed here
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
  // The outbox of the tip's height, kept after its block was committed: a
  // peer still deciding that height gets the last precommits from it at
  // once instead of waiting for the whole block.
  std::vector<OutboxEntry> decided_outbox;
  // The block last judged for this height, so that committing it needs no second execution.
  std::optional<ledger::JudgedBlock> judged;
  std::vector<Timer> timers;
  std::vector<ledger::Evidence> evidence;
  std::optional<TipCommit> tip_commit;
  Clock::time_point last_block;
  ChainIndex index;
  ValidatorChanges validator_changes;
  CheckpointWriter checkpoints;
  // Counted by readers too: it locks itself.
  mutable QueryWindow query_window{Clock::now()};
  SubmissionCounts submissions;
  // Addresses the faucet served lately, with the time of their grant.
  std::unordered_map<crypto::Address, Clock::time_point, Hash32Hasher> faucet_grants;
  // The same for the clients that asked (see faucet.h), and the times of the
  // grants of the last minute, oldest first, against the budget per minute.
  std::unordered_map<std::string, Clock::time_point> faucet_clients;
  std::deque<Clock::time_point> faucet_recent;
  std::uint32_t faucet_per_minute = 60;
};

// What peers are told about: the tip and the outbox of the next height.
struct NewsMark {
  std::uint64_t height = 0;
  std::size_t outbox = 0;
  bool operator==(const NewsMark&) const = default;
};

inline NewsMark news_mark(const NodeState& node) { return {node.tip.height(), node.outbox.size()}; }

// A change of the node state posted to its owner; move-only, so that it can
// carry the promise of its answer.
class OwnerEvent {
 public:
  template <class F>
  explicit OwnerEvent(F f) : run_(std::make_unique<Body<F>>(std::move(f))) {}
  void operator()(NodeState& node) { run_->run(node); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void run(NodeState& node) = 0;
  };
  template <class F>
  struct Body final : Base {
    explicit Body(F body) : f(std::move(body)) {}
    void run(NodeState& node) override { f(node); }
    F f;
  };
  std::unique_ptr<Base> run_;
};

// Changes waiting for the owner; beyond this the callers that cannot wait are
// told the node is busy.
inline constexpr std::size_t kOwnerInbox = 256;
// The owner fires timers and starts heights at this pace at least.
inline constexpr std::chrono::milliseconds kOwnerPass{50};

// What the owner does besides the posted changes: `pass` every kOwnerPass
// under the writer side (timers, height starts, figures), and also as soon as
// `due` says it has something to do; `news` after a batch that moved the tip
// or grew the outbox, without the lock.
struct OwnerHooks {
  std::function<void(NodeState&, Clock::time_point)> pass;
  std::function<std::optional<Clock::time_point>(const NodeState&)> due;
  std::function<void()> news;
};

// The node state and who may touch it. One thread, the owner, changes it:
// it runs the changes other threads post, and the consensus timer, each
// batch under the writer side of the node lock, and leaves the state tree
// settled, so that reads mutate nothing. Every other thread reads under the
// reader side (view()), or posts a change and waits for its answer
// (change(), try_change()) or, when there is none to wait for, does not
// (try_post()), never holding the reader side meanwhile. Before
// run_owner starts (start-up, tests) a change runs on its caller's thread
// under the writer side. The compiler checks the lock sides.
class Node {
 public:
  explicit Node(std::unique_ptr<NodeState> initial);

  SharedMutex& lock() L1_RETURN_CAPABILITY(mu_) { return mu_; }
  // The writer side.
  NodeState& state() L1_REQUIRES(mu_) { return *state_; }
  // The reader side.
  const NodeState& view() const L1_REQUIRES_SHARED(mu_) { return *state_; }
  // The pool prepares submissions without the node lock (it locks its own
  // sender table), so it is reachable without it.
  const TxPool& pool() const L1_NO_THREAD_SAFETY_ANALYSIS { return state_->pool; }

  // Runs f(NodeState&) as the owner and answers its answer; none when the
  // inbox is full.
  template <class F>
  using Answer = std::invoke_result_t<F&, NodeState&>;

  template <class F>
  std::optional<Answer<F>> try_change(F f) L1_EXCLUDES(mu_) {
    return submit(std::move(f), false);
  }
  // The same, waiting for room in the inbox.
  template <class F>
  Answer<F> change(F f) L1_EXCLUDES(mu_) {
    return *submit(std::move(f), true);
  }

  // Runs f(NodeState&) as the owner without waiting for it; false when the
  // inbox is full.
  template <class F>
  bool try_post(F f) L1_EXCLUDES(mu_) {
    if (!owner_running_.load(std::memory_order_acquire)) {
      MutexLock hold(mu_);
      f(*state_);
      settle();
      return true;
    }
    return post(OwnerEvent(std::move(f)), false);
  }

  // Makes the calling thread the owner, for the life of the process.
  [[noreturn]] void run_owner(OwnerHooks hooks) L1_EXCLUDES(mu_);

 private:
  template <class F>
  std::optional<Answer<F>> submit(F f, bool wait) L1_EXCLUDES(mu_) {
    using R = Answer<F>;
    static_assert(!std::is_void_v<R>, "a change answers something");
    if (!owner_running_.load(std::memory_order_acquire)) {
      MutexLock hold(mu_);
      R answer = f(*state_);
      settle();
      return answer;
    }
    std::promise<R> promise;
    std::future<R> answer = promise.get_future();
    OwnerEvent event([f = std::move(f), promise = std::move(promise)](NodeState& node) mutable {
      promise.set_value(f(node));
    });
    if (!post(std::move(event), wait)) return std::nullopt;
    return answer.get();
  }
  bool post(OwnerEvent event, bool wait) L1_EXCLUDES(inbox_mu_);
  void settle() L1_REQUIRES(mu_) { state_->tip.settle(); }

  SharedMutex mu_;
  std::unique_ptr<NodeState> state_ L1_PT_GUARDED_BY(mu_);
  std::atomic<bool> owner_running_{false};
  Mutex inbox_mu_;
  std::condition_variable_any inbox_changed_;
  std::deque<OwnerEvent> inbox_ L1_GUARDED_BY(inbox_mu_);
};

}  // namespace l1::node
