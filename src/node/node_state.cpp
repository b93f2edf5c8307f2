#include "node/node_state.h"

#include <utility>
#include <vector>

#include "crypto/signature.h"
#include "util/fatal.h"

namespace l1::node {
namespace {

// Changes the owner runs under one hold of the writer side, so that readers
// get in between long runs of them.
constexpr std::size_t kOwnerBatch = 32;

// Set on the owner's thread: a change it posts to itself would wait forever.
thread_local bool on_owner_thread = false;

consensus::Signer signer_of(const NodeKey& key) {
  return consensus::Signer(key.policy, [keys = key.keypairs, policy = key.policy](const Hash32& message) {
    return crypto::sign_with(*keys, policy, message);
  });
}

}  // namespace

NodeState::NodeState(ledger::Genesis genesis_record, ledger::ChainTip genesis_tip, BlockLog blocks, VoteLog votes,
                     NodeKey validator, std::optional<NodeKey> faucet_key, std::vector<std::string> peer_list)
    : genesis(std::move(genesis_record)),
      tip(std::move(genesis_tip)),
      block_log(std::move(blocks)),
      vote_log(std::move(votes)),
      machine(tip.chain_id(), signer_of(validator)),
      validator_key(std::move(validator)),
      faucet(std::move(faucet_key)),
      peers(std::move(peer_list)),
      last_block(Clock::now() - std::chrono::milliseconds(600)) {}

Node::Node(std::unique_ptr<NodeState> initial) : state_(std::move(initial)) {
  MutexLock hold(mu_);
  settle();
}

bool Node::post(OwnerEvent event, bool wait) {
  if (on_owner_thread) fatal("the node's owner waits for itself");
  {
    MutexLock hold(inbox_mu_);
    while (inbox_.size() >= kOwnerInbox) {
      if (!wait) return false;
      inbox_changed_.wait(inbox_mu_);
    }
    inbox_.push_back(std::move(event));
  }
  inbox_changed_.notify_all();
  return true;
}

void Node::run_owner(OwnerHooks hooks) {
  on_owner_thread = true;
  owner_running_.store(true, std::memory_order_release);
  Clock::time_point next_pass = Clock::now();
  // The pace, or sooner when the pass will have something due (a block's
  // pacing time, a timer): a height then starts on time, not on the pace's
  // grid. What is due already waits for the pace, as work arriving on an
  // idle chain does.
  Clock::time_point wake = next_pass;
  std::vector<OwnerEvent> batch;
  for (;;) {
    batch.clear();
    {
      MutexLock hold(inbox_mu_);
      while (inbox_.empty() && Clock::now() < wake) inbox_changed_.wait_until(inbox_mu_, wake);
      while (!inbox_.empty() && batch.size() < kOwnerBatch) {
        batch.push_back(std::move(inbox_.front()));
        inbox_.pop_front();
      }
    }
    // Room for callers waiting to post.
    if (!batch.empty()) inbox_changed_.notify_all();
    bool news = false;
    {
      MutexLock hold(mu_);
      NodeState& node = *state_;
      const NewsMark before = news_mark(node);
      for (OwnerEvent& event : batch) event(node);
      const Clock::time_point now = Clock::now();
      if (now >= wake) {
        hooks.pass(node, now);
        if (now >= next_pass) next_pass = now + kOwnerPass;
      }
      wake = next_pass;
      if (hooks.due) {
        const std::optional<Clock::time_point> due = hooks.due(node);
        if (due && *due > now && *due < wake) wake = *due;
      }
      settle();
      news = news_mark(node) != before;
    }
    if (news && hooks.news) hooks.news();
  }
}

}  // namespace l1::node
