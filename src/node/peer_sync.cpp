/*
 * Keeps this node in step with one peer over HTTP. step() first pushes fresh consensus messages
 * through push_news(), then runs pass(). pass() reads the peer's status and swaps evidence. A peer
 * that is ahead gets its blocks fetched, and one that is behind gets blocks posted. At equal
 * height the pass evens the tip certificates, exchanges consensus messages and takes transactions.
 * positions_, sent_ and held_ carry the exchange progress from pass to pass, and the node lock is
 * taken only between HTTP calls.
 */
#include "node/peer_sync.h"

#include <algorithm>
#include <future>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "codec/encoding.h"
#include "ledger/records/block.h"
#include "node/chain_store.h"
#include "node/console_line.h"
#include "node/driver.h"
#include "node/exchange_bodies.h"
#include "node/submission.h"

namespace l1::node {
namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";
// Proposals a peer's pulled outbox may show per height; more are not tracked
// (and are then simply sent).
constexpr std::size_t kMaxHeldProposals = 64;

ByteSpan span_of(const Bytes& bytes) { return {bytes.data(), bytes.size()}; }

// True while consensus is running for the height right after the tip; step() uses it to pick the
// busy pause.
bool height_started(const NodeState& node) {
  return node.machine.running() && node.machine.height() == node.tip.height() + 1;
}

}  // namespace

PeerSync::PeerSync(Node& node, std::string url, std::size_t position, std::function<Clock::time_point()> now,
                   PeerShared* shared)
    : node_(node), url_(std::move(url)), position_(position), now_(std::move(now)), shared_(shared) {}

// All three members must be non-negative JSON integers, so a missing, negative or fractional one
// fails the whole status; for example {"height": -1} gives an unreadable_reply.
Result<PeerSync::PeerStatus, std::string> PeerSync::fetch_status() {
  const std::string url = url_ + "/api/status";
  auto json = client_.fetch_json(url);
  if (!json) return Err{json.error()};
  if (!json->is_object()) return Err{unreadable_reply(url, "the status is not a JSON object")};
  PeerStatus status;
  // Pairs each JSON name with its field so that one loop checks and fills all three.
  const std::pair<const char*, std::uint64_t*> members[] = {
      {"height", &status.height}, {"commit_sigs", &status.commit_sigs}, {"evidence", &status.evidence}};
  for (const auto& [name, target] : members) {
    auto found = json->find(name);
    if (found == json->end() || !found->is_number_unsigned()) {
      return Err{unreadable_reply(url, std::string("\"") + name + "\" is not a whole number")};
    }
    *target = found->get<std::uint64_t>();
  }
  return status;
}

// Fetches nothing when the peer reports no evidence, and records at most kMaxPendingEvidence items
// of the decoded list.
Result<void, std::string> PeerSync::take_evidence(const PeerStatus& peer) {
  if (peer.evidence == 0) return {};
  auto body = client_.fetch(url_ + "/api/evidence");
  if (!body) return Err{body.error()};
  auto list = codec::decode<EvidenceList>(span_of(*body));
  if (!list) return Err{url_ + " sent unreadable evidence"};
  const std::size_t n = std::min(list->size(), kMaxPendingEvidence);
  node_.change([&](NodeState& node) {
    for (std::size_t i = 0; i < n; ++i) record_evidence(node, (*list)[i]);
    return true;
  });
  return {};
}

// Posts only to a peer that reports none of its own. Encoding happens under the reader lock and
// the lock is released before the post; any HTTP status counts as done, and only a transport
// failure gives an error.
Result<void, std::string> PeerSync::give_evidence(const PeerStatus& peer) {
  if (peer.evidence != 0) return {};
  Bytes encoded;
  {
    ReaderLock hold(node_.lock());
    const NodeState& node = node_.view();
    if (node.evidence.empty()) return {};
    encoded = codec::encode(node.evidence, "encode evidence");
  }
  auto posted = client_.post(url_ + "/api/evidence", kOctetStream, encoded);
  if (!posted) return Err{posted.error()};
  return {};
}

// A block as fetched from a peer: its decoding, or why there is none.
struct PeerSync::FetchedBlock {
  Result<Bytes, std::string> payload;
  std::optional<ledger::DecidedBlock> decoded;
};

// A failed fetch stays in payload, while a body that does not decode leaves decoded empty with
// payload set. catch_up can then end on the fetch error, or refuse the block only when it is still
// the next height.
PeerSync::FetchedBlock PeerSync::fetch_block(std::uint64_t height) {
  FetchedBlock fetched{client_.fetch(url_ + "/api/block/" + std::to_string(height) + "/raw"), std::nullopt};
  if (fetched.payload) {
    if (auto decoded = codec::decode<ledger::DecidedBlock>(span_of(*fetched.payload))) {
      fetched.decoded = std::move(*decoded);
    }
  }
  return fetched;
}

// For example own 1000 and peer 5000 gives last 1200, so blocks 1001 to 1200 are taken in this
// pass, and pass() has already marked the node still behind.
Result<void, std::string> PeerSync::catch_up(std::uint64_t own_height, std::uint64_t peer_height) {
  const std::uint64_t last = std::min(peer_height, own_height + kCatchUpBlocksPerPass);
  // The next block is fetched and decoded on a helper thread while this one
  // is checked and applied; only that thread uses the client meanwhile.
  std::future<FetchedBlock> ahead;
  // If std::async cannot start a thread, ahead is left empty and the loop fetches that block
  // itself.
  const auto fetch_ahead = [&](std::uint64_t h) {
    try {
      ahead = std::async(std::launch::async, [this, h] { return fetch_block(h); });
    } catch (const std::system_error&) {
      ahead = {};  // no thread to spare: fetched in turn instead
    }
  };
  if (own_height + 1 <= last) fetch_ahead(own_height + 1);
  for (std::uint64_t h = own_height + 1; h <= last; ++h) {
    // get() empties the future, so the fetch for the following block must be started again below.
    // A fetch error returns before any new fetch is started.
    FetchedBlock fetched = ahead.valid() ? ahead.get() : fetch_block(h);
    if (!fetched.payload) return Err{fetched.payload.error()};
    // Starting h+1 before applying h lets the download overlap with the commit of h.
    if (h < last) fetch_ahead(h + 1);
    // Ends the pass: the block fetched ahead is waited for first.
    const auto refused = [&](const std::string& why) {
      if (ahead.valid()) ahead.wait();
      // Gives, for example, "block 1001 from {url} is invalid: block is not readable".
      return Err{"block " + std::to_string(h) + " from " + url_ + " is invalid: " + why};
    };
    // Another peer thread may have got there first: then this copy is dropped.
    std::optional<std::string> refusal = node_.change([&](NodeState& node) -> std::optional<std::string> {
      // The tip has already moved past h: this copy is skipped without an error, and progress is
      // still reported.
      if (node.tip.height() + 1 != h) return std::nullopt;
      if (!fetched.decoded) return std::string("block is not readable");
      auto committed = commit_block(node, fetched.decoded->block, std::move(fetched.decoded->commit), now_());
      if (!committed) return committed.error();
      return std::nullopt;
    });
    if (refusal) return refused(*refusal);
    // Reports h as the node's own height after each block, so the meter sees progress block by
    // block.
    report_progress(h, peer_height);
  }
  return {};
}

// For example own 300 and peer 100 gives last 150, so blocks 101 to 150 are posted.
Result<void, std::string> PeerSync::help(std::uint64_t own_height, std::uint64_t peer_height) {
  const std::uint64_t last = std::min(own_height, peer_height + kHelpBlocksPerPass);
  {
    // A node that synced its state holds no blocks below it: the next block
    // such a peer needs is not here.
    ReaderLock hold(node_.lock());
    // Below the log's base this node holds no blocks, so it sends nothing and reports no error.
    if (peer_height < node_.view().block_log.base()) return {};
  }
  for (std::uint64_t h = peer_height + 1; h <= last; ++h) {
    Bytes record;
    {
      ReaderLock hold(node_.lock());
      auto read = node_.view().block_log.read(h);
      if (!read) return Err{std::string("cannot read own block")};
      record = std::move(*read);
    }
    auto posted = client_.post(url_ + "/api/block", kOctetStream, record);
    if (!posted) return Err{posted.error()};
    // The first answer other than 200 ends the posting quietly; the next pass tries again from the
    // peer's new height.
    if (posted->status != 200) break;
  }
  return {};
}

// Whichever side's tip certificate has more signatures sends it to the other. The encoding is
// taken under the same lock as own_sigs, so it matches the count that was compared.
Result<void, std::string> PeerSync::even_tip_commit(const PeerStatus& peer) {
  std::uint64_t own_sigs = 0;
  Bytes encoded;
  {
    ReaderLock hold(node_.lock());
    const NodeState& node = node_.view();
    if (node.tip_commit) {
      own_sigs = node.tip_commit->commit.signatures.size();
      if (peer.commit_sigs < own_sigs) {
        encoded = codec::encode(CertifiedHeight{node.tip_commit->header.height, node.tip_commit->commit},
                                "encode commit");
      }
    }
  }
  if (peer.commit_sigs > own_sigs) {
    auto body = client_.fetch(url_ + "/api/commit");
    if (!body) return Err{body.error()};
    auto certified = codec::decode<CertifiedHeight>(span_of(*body));
    // A certificate that does not decode is dropped without ending the pass.
    if (!certified) return {};
    node_.change([&](NodeState& node) {
      handle_commit(node, certified->height, certified->commit);
      return true;
    });
  } else if (peer.commit_sigs < own_sigs) {
    auto posted = client_.post(url_ + "/api/commit", kOctetStream, encoded);
    if (!posted) return Err{posted.error()};
  }
  return {};
}

// The counters, sent_ and held_ reset only when the height changes, so later passes at the same
// height continue where the last one stopped.
void PeerSync::begin_exchange(std::uint64_t next_height) {
  PeerPositions& at = positions_;
  if (at.exchange_height == next_height) return;
  at.exchange_height = next_height;
  at.pulled = 0;
  at.pushed = 0;
  sent_.clear();
  held_.clear();
}

// The URL's second number asks only for messages after the ones already taken.
Result<void, std::string> PeerSync::exchange_messages(std::uint64_t next_height) {
  PeerPositions& at = positions_;
  begin_exchange(next_height);

  auto body = client_.fetch(url_ + "/api/consensus/" + std::to_string(next_height) + "/" + std::to_string(at.pulled));
  if (!body) return Err{body.error()};
  auto pulled = codec::decode<MessageList>(span_of(*body));
  if (!pulled) return Err{url_ + " sent unreadable messages"};
  // Counts every pulled message, including those this node already holds, so they are not asked
  // for again.
  at.pulled += pulled->size();
  std::vector<Bytes> unknown = leave_out_known(std::move(*pulled), next_height);
  if (!unknown.empty()) {
    std::vector<ReceivedMessage> read = read_messages(std::move(unknown));
    for (const ReceivedMessage& received : read) {
      // Proposals found in the pull are noted before the push below, so they are not sent back to
      // a peer that has them.
      if (const std::optional<ProposalKey> key = proposal_key(received.message, next_height)) note_held(*key);
    }
    const bool news = node_.change([&](NodeState& node) {
      const NewsMark before = news_mark(node);
      handle_messages(node, read, position_, now_());
      return news_mark(node) != before;
    });
    // Peer threads are woken only when handling the messages changed the news mark.
    if (news && shared_ != nullptr) shared_->wakeup.notify();
  }
  auto pushed = push_messages(next_height, PushTime::kAfterPull);
  if (!pushed) return Err{pushed.error()};
  return {};
}

std::vector<Bytes> PeerSync::leave_out_known(std::vector<Bytes> pulled, std::uint64_t next_height) {
  ReaderLock hold(node_.lock());
  const NodeState& node = node_.view();
  // The tip has moved away from next_height, so the outbox belongs to another height and nothing
  // can be filtered out.
  if (node.tip.height() + 1 != next_height) return pulled;
  std::vector<Bytes> unknown;
  for (Bytes& bytes : pulled) {
    const auto same = std::find_if(node.outbox.begin(), node.outbox.end(),
                                   [&](const OutboxEntry& entry) { return entry.message == bytes; });
    if (same == node.outbox.end()) {
      unknown.push_back(std::move(bytes));
    } else if (same->proposal) {
      note_held(*same->proposal);
    }
  }
  return unknown;
}

void PeerSync::note_held(const ProposalKey& key) {
  if (held_.size() < kMaxHeldProposals) held_.push_back(key);
}

// Returns false without posting when no exchange was started for next_height, or when the tip is
// neither just below nor at next_height.
Result<bool, std::string> PeerSync::push_messages(std::uint64_t next_height, PushTime when) {
  PeerPositions& at = positions_;
  if (at.exchange_height != next_height) return false;
  Bytes outgoing;
  std::vector<std::size_t> chosen;
  {
    ReaderLock hold(node_.lock());
    const NodeState& node = node_.view();
    const std::vector<OutboxEntry>* outbox = nullptr;
    if (node.tip.height() + 1 == next_height) {
      outbox = &node.outbox;
    } else if (node.tip.height() == next_height) {
      outbox = &node.decided_outbox;
    } else {
      return false;
    }
    // sent_ grows with the outbox and is never shrunk here; entries before at.pushed are all
    // settled already.
    sent_.resize(std::max(sent_.size(), outbox->size()), false);
    for (auto i = static_cast<std::size_t>(at.pushed); i < outbox->size(); ++i) {
      if (sent_[i]) continue;
      const OutboxEntry& entry = (*outbox)[i];
      // Never back to where it came from, nor another's proposal the peer showed it holds.
      const bool forwarded_proposal = entry.proposal && !entry.own;
      const bool held =
          forwarded_proposal && std::find(held_.begin(), held_.end(), *entry.proposal) != held_.end();
      if (entry.origin == position_ || held) {
        sent_[i] = true;
        continue;
      }
      // An early push leaves these entries unmarked, so the push after the pull still considers
      // them.
      if (forwarded_proposal && when == PushTime::kEarly) continue;
      chosen.push_back(i);
    }
    if (!chosen.empty()) outgoing = encode_outbox_entries(*outbox, chosen);
  }
  if (!chosen.empty()) {
    auto posted = client_.post(url_ + "/api/consensus", kOctetStream, outgoing);
    if (!posted) return Err{posted.error()};
  }
  // Entries are marked sent only after a post has succeeded, so a failed post leaves them due for
  // the next try.
  for (std::size_t i : chosen) sent_[i] = true;
  while (at.pushed < sent_.size() && sent_[static_cast<std::size_t>(at.pushed)]) ++at.pushed;
  return !chosen.empty();
}

Result<void, std::string> PeerSync::take_transactions() {
  auto body = client_.fetch(url_ + "/api/txs/" + std::to_string(positions_.feed_cursor));
  if (!body) return Err{body.error()};
  auto page = codec::decode<FeedPage>(span_of(*body));
  if (!page) return Err{url_ + " sent unreadable transactions"};
  // The cursor moves past the whole page first and is wound back below only when the pool fills
  // up.
  positions_.feed_cursor = page->next_cursor;
  const std::size_t count = page->transactions.size();
  // Hashing and the witness check happen before the owner gets them.
  std::vector<std::pair<std::size_t, PreparedTx>> prepared;
  for (std::size_t i = 0; i < count; ++i) {
    auto tx = prepare_submission(node_.pool(), span_of(page->transactions[i]));
    // Transactions that fail preparation are dropped and are not asked for again.
    if (tx) prepared.emplace_back(i, std::move(*tx));
  }
  if (shared_ != nullptr) {
    std::vector<Hash32> ids;
    ids.reserve(prepared.size());
    for (const auto& [i, tx] : prepared) ids.push_back(tx.id());
    // Every prepared id is recorded as seen, including those the pool then refuses.
    shared_->sightings.saw(position_, ids);
  }
  if (prepared.empty()) return {};
  const std::optional<std::size_t> no_room = node_.change([&](NodeState& node) -> std::optional<std::size_t> {
    for (auto& [i, tx] : prepared) {
      auto submitted = submit_prepared(node, std::move(tx));
      // Stops at the first full pool; the later entries of the page are not tried, while any other
      // admission error is passed over.
      if (!submitted && submitted.error().kind == AdmissionErrorKind::kPoolFull) return i;
    }
    return std::nullopt;
  });
  // No room now is no reason to lose the rest: the next pass asks again
  // from the first without (skipping them would leave gaps in their senders' nonces).
  if (no_room) positions_.feed_cursor = page->next_cursor - (count - *no_room);
  return {};
}

void PeerSync::report_progress(std::uint64_t own_height, std::uint64_t peer_height) {
  if (shared_ == nullptr) return;
  // The peer's height goes to the metrics even when the meter produces no line.
  shared_->heights.observe(position_, peer_height);
  if (auto line = shared_->meter.observe(own_height, peer_height, now_())) print_line(*line);
}

Result<void, std::string> PeerSync::pass() {
  still_behind_ = false;
  // just_told_ was set by push_news earlier in this same step, and is cleared here for the next
  // one.
  const bool told = std::exchange(just_told_, false);
  auto peer = fetch_status();
  if (!peer) return Err{peer.error()};
  if (auto r = take_evidence(*peer); !r) return r;
  if (auto r = give_evidence(*peer); !r) return r;

  std::uint64_t own_height = 0;
  {
    ReaderLock hold(node_.lock());
    own_height = node_.view().tip.height();
  }
  peer_height_ = peer->height;
  report_progress(own_height, peer->height);
  // For example own 1000: peer 1300 is still behind after this pass, while peer 1200 is reached
  // within it.
  still_behind_ = peer->height > own_height + kCatchUpBlocksPerPass;
  if (peer->height > own_height) return catch_up(own_height, peer->height);
  // A peer one block behind that has just been sent the votes deciding it
  // gets the block only if it is still behind at the next pass.
  if (peer->height < own_height) {
    if (told && peer->height + 1 == own_height) return {};
    return help(own_height, peer->height);
  }

  // Certificates, messages and transactions are exchanged only when both sides are at the same
  // height.
  if (auto r = even_tip_commit(*peer); !r) return r;
  if (auto r = exchange_messages(own_height + 1); !r) return r;
  return take_transactions();
}

void PeerSync::push_news() {
  // Sends nothing before a first status or while the peer is failing.
  if (positions_.failing || !peer_height_) return;
  std::uint64_t own_height = 0;
  {
    ReaderLock hold(node_.lock());
    own_height = node_.view().tip.height();
  }
  // A failure here is the pass's to report.
  if (*peer_height_ == own_height) {
    // May reset the counters when the node has moved to a new height since the last pass; a failed
    // push is left for the pass to meet again.
    begin_exchange(own_height + 1);
    (void)push_messages(own_height + 1, PushTime::kEarly);
  } else if (*peer_height_ + 1 == own_height && positions_.exchange_height == own_height) {
    // This node has just decided the height the peer is still deciding:
    // its last votes (the precommits) may be all the peer lacks.
    auto pushed = push_messages(own_height, PushTime::kEarly);
    // Set only when something was actually posted, so that pass() holds back help for that one
    // block.
    just_told_ = pushed && *pushed;
  }
}

// shared_->reachable changes only when the outcome differs from the last one, so each peer adds at
// most one; answered_ starts false, so the first success adds it.
std::chrono::milliseconds PeerSync::step() {
  push_news();
  auto outcome = pass();
  if (shared_ != nullptr && answered_ != outcome.ok()) {
    if (outcome.ok()) {
      ++shared_->reachable;
    } else {
      --shared_->reachable;
    }
  }
  answered_ = outcome.ok();
  if (!outcome) {
    if (!positions_.failing) print_line("Peer problem: " + outcome.error());
    positions_.failing = true;
    return kFailurePause;
  }
  if (positions_.failing) {
    print_line("Peer " + url_ + " is reachable again.");
    positions_.failing = false;
  }
  // A node far behind goes on with the next batch at once.
  if (still_behind_) return std::chrono::milliseconds(0);
  // The idle or busy pause depends on whether consensus is running or any transactions or evidence
  // are waiting.
  ReaderLock hold(node_.lock());
  const NodeState& node = node_.view();
  const bool busy = height_started(node) || !node.pool.empty() || !node.evidence.empty();
  return busy ? kBusyPause : kIdlePause;
}

void peer_loop(Node& node, std::string url, std::size_t position, PeerTiming timing, PeerShared& shared) {
  PeerSync sync(node, std::move(url), position, timing.now, &shared);
  for (;;) {
    // Read before the step, so that news arriving during the step cuts the next pause short.
    const std::uint64_t news_seen = shared.wakeup.seen();
    timing.sleep(sync.step(), news_seen);
  }
}

}  // namespace l1::node
