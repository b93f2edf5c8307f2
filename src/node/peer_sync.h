// Keeping in step with one peer: the synchronisation pass (heights, blocks,
// the tip certificate, consensus messages, evidence and transactions) and
// the loop of a peer thread around it. The node state is read under the
// reader side of the node lock and changed through its owner, only around
// local steps, never during an HTTP call.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "node/catch_up_meter.h"
#include "node/metrics.h"
#include "node/node_state.h"
#include "node/peer_client.h"
#include "node/tx_sightings.h"
#include "node/peer_wakeup.h"
#include "util/result.h"

namespace l1::node {

// Blocks fetched from a peer that is ahead, and posted to one behind, per pass.
inline constexpr std::uint64_t kCatchUpBlocksPerPass = 200;
inline constexpr std::uint64_t kHelpBlocksPerPass = 50;

// Pauses between passes: busy (a height running, transactions or evidence
// waiting), idle, and after a failed pass.
inline constexpr std::chrono::milliseconds kBusyPause{200};
inline constexpr std::chrono::milliseconds kIdlePause{600};
inline constexpr std::chrono::milliseconds kFailurePause{2000};

// What this node has exchanged with one peer; lives only in its thread.
struct PeerPositions {
  std::uint64_t exchange_height = 0;  // the height `pulled` and `pushed` count for
  std::uint64_t pulled = 0;           // the peer's consensus messages already taken
  std::uint64_t pushed = 0;           // this node's outbox entries before it are all sent or never due
  std::uint64_t feed_cursor = 0;      // into the peer's transaction feed
  bool failing = false;               // the previous pass failed
};

// What the peer threads of a node share: the catch-up progress, the news
// that wakes them, and how many peers answered their last pass.
struct PeerShared {
  CatchUpMeter meter;
  TxSightings sightings;  // what each peer's feed showed, for the relay
  PeerWakeup wakeup;
  std::atomic<std::uint64_t> reachable{0};
  PeerHeights heights;  // for the metrics
};

// The time source and the way of waiting, real in the node, stepped in
// tests. A pause ends early for news since `news_seen` (PeerWakeup::seen()
// before the step), also news that came during the step.
struct PeerTiming {
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  std::function<void(std::chrono::milliseconds pause, std::uint64_t news_seen)> sleep;
};

class PeerSync {
 public:
  // `position` is the peer's place in the node's peer list: messages taken
  // from it carry it as their origin and are never sent back to it.
  // Without `shared` the pass reports no progress and wakes no one.
  PeerSync(Node& node, std::string url, std::size_t position, std::function<Clock::time_point()> now,
           PeerShared* shared = nullptr);

  // One synchronisation pass; the error text ends it early.
  Result<void, std::string> pass();

  // A pass and its console lines ("Peer problem: {}" once per failing
  // streak, "Peer {} is reachable again." when it ends); answers the pause
  // before the next one: none while catching up with more to fetch.
  std::chrono::milliseconds step();

  const PeerPositions& positions() const { return positions_; }
  const std::string& url() const { return url_; }

 private:
  struct PeerStatus {
    std::uint64_t height = 0;
    std::uint64_t commit_sigs = 0;
    std::uint64_t evidence = 0;
  };

  Result<PeerStatus, std::string> fetch_status();
  Result<void, std::string> take_evidence(const PeerStatus& peer);
  Result<void, std::string> give_evidence(const PeerStatus& peer);
  struct FetchedBlock;
  FetchedBlock fetch_block(std::uint64_t height);
  Result<void, std::string> catch_up(std::uint64_t own_height, std::uint64_t peer_height);
  Result<void, std::string> help(std::uint64_t own_height, std::uint64_t peer_height);
  Result<void, std::string> even_tip_commit(const PeerStatus& peer);
  // Starts counting pulled and pushed messages for `next_height`, unless they count for it already.
  void begin_exchange(std::uint64_t next_height);
  Result<void, std::string> exchange_messages(std::uint64_t next_height);
  // The pulled messages this node's outbox does not hold byte for byte (every
  // peer passes the proposal on: it need not be read again). The proposals
  // it does hold are noted as held by the peer.
  std::vector<Bytes> leave_out_known(std::vector<Bytes> pulled, std::uint64_t next_height);
  // The peer's outbox showed this proposal (up to kMaxHeldProposals are kept).
  void note_held(const ProposalKey& key);
  // A push made early (before the pass's pull) holds back the proposals of
  // others: the pull may show that the peer has them already.
  enum class PushTime : std::uint8_t { kEarly, kAfterPull };
  // Pushes what `next_height`'s outbox (or, once this node has decided that
  // height, the decided one's) holds for the peer; answers whether it posted.
  Result<bool, std::string> push_messages(std::uint64_t next_height, PushTime when);
  // Before a pass: this node's new consensus messages go at once to a peer
  // that the last pass found at the same height, not after the pass's other calls.
  void push_news();
  Result<void, std::string> take_transactions();
  void report_progress(std::uint64_t own_height, std::uint64_t peer_height);

  Node& node_;
  std::string url_;
  std::size_t position_;
  std::function<Clock::time_point()> now_;
  PeerShared* shared_;
  PeerClient client_;
  bool answered_ = false;  // the last pass succeeded (counted in shared_->reachable)
  bool still_behind_ = false;  // the last pass fetched a full batch and the peer has more
  std::optional<std::uint64_t> peer_height_;  // as the last pass found it
  bool just_told_ = false;  // this step pushed the decided height's messages to a peer deciding it
  PeerPositions positions_;
  // For the exchange height: which outbox entries this peer has been sent (or
  // never needs), and the proposals its outbox showed when pulled.
  std::vector<bool> sent_;
  std::vector<ProposalKey> held_;
};

// Body of a peer thread: steps and pauses for the life of the process.
[[noreturn]] void peer_loop(Node& node, std::string url, std::size_t position, PeerTiming timing,
                            PeerShared& shared);

}  // namespace l1::node
