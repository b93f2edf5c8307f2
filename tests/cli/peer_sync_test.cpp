// One node's synchronisation passes with a peer, driven step by step in the
// test process against a real node or a stand-in peer: catch-up and help
// in bounded batches, the error texts of every kind of bad answer, the
// console lines once per streak, consensus messages never sent back where
// they came from, evidence both ways and the transaction feed.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "cli/fake_peer.h"
#include "cli/test_chain.h"
#include "cli/test_network.h"
#include "codec/encoding.h"
#include "consensus/message.h"
#include "consensus/proposal.h"
#include "ledger/records/evidence.h"
#include "node/catch_up_meter.h"
#include "node/chain_store.h"
#include "node/driver.h"
#include "node/exchange_bodies.h"
#include "node/peer_sync.h"
#include "node/relay.h"
#include "node/submission.h"
#include "util/hex.h"

namespace l1::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::as_span;
using testing::as_text;
using testing::FakePeer;
using testing::NodeProcess;
using testing::open_node;
using testing::TestChain;
using testing::TestFolder;
using testing::TestNetwork;

// Four zero bytes, used throughout as an encoded message list with no entries.
const std::string kEmptyList("\0\0\0\0", 4);

// A feed page with no transactions whose next cursor is `next`.
std::string empty_feed(std::uint64_t next) {
  node::FeedPage page;
  page.next_cursor = next;
  return as_text(codec::encode(page, "encode feed"));
}

// A peer at the same height with nothing to exchange.
void answer_quietly(FakePeer& peer, std::uint64_t height) {
  peer.set_status(height);
  // The messages for the next height from cursor 0 and the feed from cursor 0 both come back
  // empty, so a pass with this peer finds nothing to take.
  peer.on_get("/api/consensus/" + std::to_string(height + 1) + "/0", {200, kEmptyList});
  peer.on_get("/api/txs/0", {200, empty_feed(0)});
}

// The clock passed in is the real one; with no `shared`, the sync keeps no state in common with
// other syncs.
node::PeerSync sync_with(node::Node& node, const std::string& url, std::size_t position = 0,
                         node::PeerShared* shared = nullptr) {
  return node::PeerSync(node, url, position, [] { return node::Clock::now(); }, shared);
}

TEST(PeerSync, CatchesUpAPeer500BlocksAheadInThreePassesThenExchanges) {
  TestFolder base;
  const std::uint16_t port = testing::free_port();
  // A one-validator network whose node will be served on `port`.
  TestNetwork net(base.path(), {port});
  TestChain chain(net.folder(1) / "genesis.json", net.folder(1) / "validator-secret.hex");
  Bytes log;
  // Five hundred blocks are written to the log directly, so the node ahead loads them at start.
  for (int h = 1; h <= 500; ++h) {
    const Bytes record = TestChain::record(chain.next());
    log.insert(log.end(), record.begin(), record.end());
  }
  testing::write_bytes(net.folder(1) / "blocks.bin", log);
  auto ahead = net.start(1, base.path() / "ahead");
  ASSERT_TRUE(ahead->wait_for_output("On this computer:")) << ahead->out() << ahead->err();

  // A folder of the same network with no blocks, opened in this process as the node behind.
  auto node = open_node(net.bare_folder(base.path() / "behind"));
  node::PeerShared shared;
  node::PeerSync sync = sync_with(*node, net.url(1), 0, &shared);
  // No pause while a full batch leaves more to fetch.
  const std::vector<std::pair<std::uint64_t, std::chrono::milliseconds>> steps = {
      {200, 0ms}, {400, 0ms}, {500, node::kIdlePause}};
  for (const auto& [height, pause] : steps) {
    EXPECT_EQ(sync.step(), pause);
    EXPECT_EQ(testing::height_of(*node), height);
    EXPECT_FALSE(sync.positions().failing);
  }
  // At the peer's height the catch-up meter shows no lag.
  EXPECT_EQ(shared.meter.lag(), 0u);
  // Once level, the next pass exchanges messages for height 501.
  auto equal = sync.pass();
  ASSERT_TRUE(equal) << equal.error();
  EXPECT_EQ(sync.positions().exchange_height, 501u);
  // The node's state is read only while its lock is held.
  MutexLock hold(node->lock());
  EXPECT_EQ(node->state().tip.hash(), chain.tip().hash());
  ASSERT_TRUE(node->state().tip_commit);
  // The single validator's signature on the commit taken from the peer.
  EXPECT_EQ(node->state().tip_commit->commit.signatures.size(), 1u);
}

TEST(PeerSync, HelpsAPeerBehindWithFiftyBlocksAndStopsAtARefusal) {
  TestFolder base;
  // Port 1 is only listed; this test never starts a real node.
  TestNetwork net(base.path(), {1});
  TestChain chain(net.folder(1) / "genesis.json", net.folder(1) / "validator-secret.hex");
  std::vector<Bytes> payloads;
  Bytes log;
  for (int h = 1; h <= 60; ++h) {
    payloads.push_back(chain.next());
    const Bytes record = TestChain::record(payloads.back());
    log.insert(log.end(), record.begin(), record.end());
  }
  const fs::path folder = net.bare_folder(base.path() / "ahead");
  testing::write_bytes(folder / "blocks.bin", log);
  auto node = open_node(folder);
  ASSERT_EQ(testing::height_of(*node), 60u);

  FakePeer behind;
  // The peer reports height 3, so one pass posts blocks 4 to 53, a batch of 50: posted[i] is block
  // 4 + i, which is payloads[3 + i].
  behind.set_status(3);
  auto sync = sync_with(*node, behind.url());
  ASSERT_TRUE(sync.pass());
  const auto posted = behind.posted_to("/api/block");
  ASSERT_EQ(posted.size(), 50u);
  for (std::size_t i = 0; i < posted.size(); ++i) EXPECT_EQ(posted[i].body, as_text(payloads[3 + i])) << i;

  FakePeer refusing;
  refusing.set_status(50);
  // The first block posted is refused, and the pass stops sending after it.
  refusing.on_post("/api/block", {400, R"({"error":"no"})", "application/json"});
  auto refused = sync_with(*node, refusing.url());
  // A refusal still counts as a successful pass.
  ASSERT_TRUE(refused.pass());
  EXPECT_EQ(refusing.posted_to("/api/block").size(), 1u);
}

TEST(PeerSync, BadAnswersEndThePassWithTheirTexts) {
  TestFolder base;
  TestNetwork net(base.path(), {1});
  auto node = open_node(net.bare_folder(base.path() / "node"));
  const std::string garbage = "\x07garbage";

  struct Case {
    const char* name;
    std::function<void(FakePeer&)> setup;
    std::string expected;  // "{}" stands for the peer's URL
  };
  // The pass asks for status first, then evidence when the peer reports any, blocks when the peer
  // is ahead, messages, and finally the feed; each case breaks one answer and lets the earlier
  // ones pass. With no setup, the status route answers 404.
  const std::vector<Case> cases = {
      {"status 404", [](FakePeer&) {}, "{}/api/status answered 404"},
      {"status not JSON", [](FakePeer& p) { p.on_get("/api/status", {200, "<html>", "text/html"}); },
       "{}/api/status sent an unreadable reply: "},
      {"status without a height",
       [](FakePeer& p) { p.on_get("/api/status", {200, R"({"commit_sigs":0,"evidence":0})", "application/json"}); },
       "{}/api/status sent an unreadable reply: \"height\" is not a whole number"},
      {"unreadable evidence",
       [&](FakePeer& p) {
         // The third argument reports one piece of evidence, so the pass asks for it.
         p.set_status(0, 0, 1);
         p.on_get("/api/evidence", {200, garbage});
       },
       "{} sent unreadable evidence"},
      {"a missing block",
       [](FakePeer& p) { p.set_status(1); },
       "{}/api/block/1/raw answered 404"},
      {"an unreadable block",
       [&](FakePeer& p) {
         p.set_status(1);
         p.on_get("/api/block/1/raw", {200, garbage});
       },
       "block 1 from {} is invalid: block is not readable"},
      {"unreadable messages",
       [&](FakePeer& p) {
         p.set_status(0);
         p.on_get("/api/consensus/1/0", {200, garbage});
       },
       "{} sent unreadable messages"},
      {"unreadable transactions",
       [&](FakePeer& p) {
         p.set_status(0);
         p.on_get("/api/consensus/1/0", {200, kEmptyList});
         p.on_get("/api/txs/0", {200, garbage});
       },
       "{} sent unreadable transactions"},
  };
  // A fresh peer for each case. Expected texts are compared as prefixes, since some go on with the
  // parser's own details.
  for (const Case& c : cases) {
    FakePeer peer;
    c.setup(peer);
    auto sync = sync_with(*node, peer.url());
    auto pass = sync.pass();
    ASSERT_FALSE(pass) << c.name;
    std::string expected = c.expected;
    expected.replace(expected.find("{}"), 2, peer.url());
    EXPECT_EQ(pass.error().substr(0, expected.size()), expected) << c.name;
  }

  // A loopback port with no listener, so the pass fails before any HTTP answer.
  auto unreachable = sync_with(*node, "http://127.0.0.1:" + std::to_string(testing::free_port()));
  auto pass = unreachable.pass();
  ASSERT_FALSE(pass);
  EXPECT_EQ(pass.error().rfind("cannot reach", 0), 0u) << pass.error();
}

TEST(PeerSync, ReportsAFailingPeerOncePerStreakAndPausesByTheWork) {
  TestFolder base;
  TestNetwork net(base.path(), {1});
  auto node = open_node(net.bare_folder(base.path() / "node"));
  FakePeer peer;
  node::PeerShared shared;
  auto sync = sync_with(*node, peer.url(), 0, &shared);

  ::testing::internal::CaptureStdout();
  std::vector<std::chrono::milliseconds> pauses;
  std::vector<std::uint64_t> reachable;
  const auto step = [&] {
    pauses.push_back(sync.step());
    reachable.push_back(shared.reachable);
  };
  // Three steps against a peer with no routes: three failures, one problem line, a 2000 ms pause
  // each and no reachable peer.
  for (int i = 0; i < 3; ++i) step();
  // The peer recovers, so the next step prints the reachable line, the pauses drop to 600 ms and
  // the reachable count becomes 1.
  answer_quietly(peer, 0);
  for (int i = 0; i < 2; ++i) step();
  // A 500 on status starts a new streak, which gets its own problem line.
  peer.on_get("/api/status", {500, "{}", "application/json"});
  step();
  const std::string out = ::testing::internal::GetCapturedStdout();

  const std::string problem = "Peer problem: " + peer.url() + "/api/status answered 404\n";
  const std::string again = "Peer " + peer.url() + " is reachable again.\n";
  const std::string second = "Peer problem: " + peer.url() + "/api/status answered 500\n";
  EXPECT_EQ(out, problem + again + second);
  const std::vector<std::chrono::milliseconds> expected{2000ms, 2000ms, 2000ms, 600ms, 600ms, 2000ms};
  EXPECT_EQ(pauses, expected);
  EXPECT_EQ(reachable, (std::vector<std::uint64_t>{0, 0, 0, 1, 1, 0}));
}

// A node between two peers: peer a (position 0) holds one prevote for height 1
// that b (position 1) does not have. The node is no validator: it only passes
// messages on.
struct RelayingNode {
  // Members initialise in declaration order, so base, net and both peers exist before the node
  // that uses their URLs is opened.
  TestFolder base;
  TestNetwork net{base.path(), {1, 2}};
  FakePeer a;
  FakePeer b;
  // The node's peers in order: a at position 0, b at position 1.
  std::unique_ptr<node::Node> node = open_node(net.bare_folder(base.path() / "node"), {a.url(), b.url()});
  // A message list holding one encoded prevote.
  const std::string vote_list = as_text(codec::encode(
      node::MessageList{consensus::encode_message(consensus::Message{net.prevote(1, 1, 0, std::nullopt)})},
      "encode"));
  // Each sync takes its peer's position in the node's list.
  node::PeerSync from_a = sync_with(*node, a.url(), 0);
  node::PeerSync to_b = sync_with(*node, b.url(), 1);

  RelayingNode() {
    answer_quietly(a, 0);
    answer_quietly(b, 0);
    // Peer a offers the vote at cursor 0; after taking it, the node asks from cursor 1, which is
    // empty.
    a.on_get("/api/consensus/1/0", {200, vote_list});
    a.on_get("/api/consensus/1/1", {200, kEmptyList});
  }
};

TEST(PeerSync, MessagesTravelOnToOtherPeersButNeverBack) {
  RelayingNode r;
  // One message taken from a.
  ASSERT_TRUE(r.from_a.pass());
  EXPECT_EQ(r.from_a.positions().pulled, 1u);
  // Two rounds of passes: b gets the vote once, and a, where it came from, gets nothing.
  ASSERT_TRUE(r.to_b.pass());
  ASSERT_TRUE(r.from_a.pass());
  ASSERT_TRUE(r.to_b.pass());

  EXPECT_TRUE(r.a.posted_to("/api/consensus").empty()) << "a message went back to its origin";
  const auto at_b = r.b.posted_to("/api/consensus");
  ASSERT_EQ(at_b.size(), 1u) << "sent more than once";
  EXPECT_EQ(at_b[0].body, r.vote_list);
  EXPECT_EQ(r.to_b.positions().pushed, 1u);
  EXPECT_EQ(r.from_a.positions().pulled, 1u);
}

// A peer found at this node's height gets this node's new messages first
// thing in the next step, before the pass's other calls (here failing at once).
TEST(PeerSync, NewMessagesArePushedBeforeTheRestOfAPass) {
  RelayingNode r;
  // After this pass the node has seen b at its own height, 0.
  ASSERT_TRUE(r.to_b.pass());
  ASSERT_TRUE(r.from_a.pass());
  // b's status now fails, yet the step must still push the vote before that call.
  r.b.on_get("/api/status", {500, "{}", "application/json"});
  ::testing::internal::CaptureStdout();
  // The captured output is thrown away so the problem line stays off the console.
  r.to_b.step();
  ::testing::internal::GetCapturedStdout();

  const auto at_b = r.b.posted_to("/api/consensus");
  ASSERT_EQ(at_b.size(), 1u);
  EXPECT_EQ(at_b[0].body, r.vote_list);
}

// The proposal of height 1, signed by both validators (only one of them is
// round 0's proposer, and the node keeps only that one), offered by peer a.
// A proposal of another's goes to peer b only after the pass has pulled from
// b, and not at all when b's outbox shows it.
struct ProposalRelay : RelayingNode {
  node::MessageList list;
  std::string proposals;
  ProposalRelay() {
    // An empty block of height 1 whose header roots are computed from its own empty contents.
    ledger::Block block;
    block.header.height = 1;
    block.header.last_commit = block.last_commit.hash();
    block.header.evidence_root = block.evidence_root();
    block.header.tx_root = block.tx_root();
    block.header.witness_root = block.witness_root();
    // Validators 1 and 2 each sign the same block, as indices 0 and 1.
    for (std::size_t i : {1, 2}) {
      const node::NodeKey key = net.validator(i);
      list.push_back(consensus::encode_message(consensus::Message{consensus::sign_proposal(
          net.genesis().chain_id, 1, 0, std::nullopt, block, static_cast<consensus::ValidatorIndex>(i - 1),
          *key.keypairs, key.policy)}));
    }
    proposals = as_text(codec::encode(list, "encode"));
    // Replaces a's vote from RelayingNode; after two messages the next cursor is 2.
    a.on_get("/api/consensus/1/0", {200, proposals});
    a.on_get("/api/consensus/1/2", {200, kEmptyList});
  }
};

TEST(PeerSync, AnothersProposalWaitsForThePullAndSkipsAPeerThatHoldsIt) {
  {
    ProposalRelay r;
    // b offers the same proposals, so after pulling them from b the node has nothing to send it.
    r.b.on_get("/api/consensus/1/0", {200, r.proposals});
    r.b.on_get("/api/consensus/1/2", {200, kEmptyList});
    ASSERT_TRUE(r.from_a.pass());
    // Two passes, so both b's pull and the push after it take place.
    ASSERT_TRUE(r.to_b.pass());
    ASSERT_TRUE(r.to_b.pass());
    EXPECT_TRUE(r.b.posted_to("/api/consensus").empty()) << "b's outbox showed the proposal";
  }
  // Posted to the node this time, so it comes from no known peer.
  ProposalRelay r;
  // Makes b known at the node's height first.
  ASSERT_TRUE(r.to_b.pass());
  // The messages are handed straight to the node with no origin, so no peer counts as having sent
  // them.
  r.node->change([&](node::NodeState& state) {
    node::handle_messages(state, r.list, std::nullopt, std::chrono::steady_clock::now());
    return true;
  });
  // The early push of the next step leaves it for after the pull, which fails here.
  r.b.on_get("/api/status", {500, "{}", "application/json"});
  ::testing::internal::CaptureStdout();
  // Status fails, so the pull never happens and the proposal is held back.
  r.to_b.step();
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(r.b.posted_to("/api/consensus").empty());
  // b answers again with nothing to offer.
  answer_quietly(r.b, 0);
  // Over these two passes, b gets exactly one message, the proposal the node kept.
  ASSERT_TRUE(r.to_b.pass());
  ASSERT_TRUE(r.to_b.pass());
  const auto at_b = r.b.posted_to("/api/consensus");
  ASSERT_EQ(at_b.size(), 1u);
  auto sent = codec::decode<node::MessageList>(testing::as_span(at_b[0].body));
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->size(), 1u);
  EXPECT_TRUE(std::holds_alternative<consensus::Proposal>(*consensus::decode_message((*sent)[0])));
  EXPECT_EQ(r.to_b.positions().pushed, 1u);
}

// A node that decides a height sends a peer still deciding it the votes it
// has not had yet, at the start of the next step; the block follows only if
// the peer is still behind at the pass after.
TEST(PeerSync, APeerStillDecidingGetsTheDecidingVotesBeforeTheBlock) {
  TestFolder base;
  TestNetwork net(base.path(), {1});
  TestChain chain(net.folder(1) / "genesis.json", net.folder(1) / "validator-secret.hex");
  FakePeer a;
  FakePeer b;
  answer_quietly(a, 0);
  answer_quietly(b, 0);
  const std::string vote_list = as_text(codec::encode(
      node::MessageList{consensus::encode_message(consensus::Message{net.prevote(1, 1, 0, std::nullopt)})},
      "encode"));
  // Peer a offers the vote that the node will hold when it decides height 1.
  a.on_get("/api/consensus/1/0", {200, vote_list});
  auto node = open_node(net.bare_folder(base.path() / "node"), {a.url(), b.url()});
  node::PeerSync from_a = sync_with(*node, a.url(), 0);
  node::PeerSync to_b = sync_with(*node, b.url(), 1);
  // b is seen at height 0 before the node moves on, and the vote is taken from a.
  ASSERT_TRUE(to_b.pass());
  ASSERT_TRUE(from_a.pass());
  // Block 1 is handed straight to the node, so it decides the height while b is still at 0.
  const Bytes block = chain.next();
  ASSERT_TRUE(node->change([&](node::NodeState& state) {
    return node::accept_block_bytes(state, ByteSpan{block.data(), block.size()}, node::Clock::now()).ok();
  }));

  // The first step sends the votes b has not had, and no block yet.
  to_b.step();
  const auto votes = b.posted_to("/api/consensus");
  ASSERT_EQ(votes.size(), 1u);
  EXPECT_EQ(votes[0].body, vote_list);
  EXPECT_TRUE(b.posted_to("/api/block").empty());
  // b still reports height 0, so the next step sends the block.
  to_b.step();
  const auto blocks = b.posted_to("/api/block");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].body, as_text(block));
  // The votes already sent are not sent again.
  EXPECT_EQ(b.posted_to("/api/consensus").size(), 1u) << "votes sent twice";
}

TEST(PeerSync, EvidenceTravelsBothWays) {
  TestFolder base;
  TestNetwork net(base.path(), {1, 2});
  auto node = open_node(net.bare_folder(base.path() / "node"));
  // Two prevotes by validator 2 for the same height and round but for different block hashes make
  // the proof of signing two ways.
  const Hash32 one{1};
  const Hash32 two{2};
  ledger::Evidence proof{net.validator(2).address, ledger::EvidenceVote::from(net.prevote(2, 1, 0, one)),
                         ledger::EvidenceVote::from(net.prevote(2, 1, 0, two))};

  FakePeer giver;
  answer_quietly(giver, 0);
  // The peer reports one piece of evidence, so the pass fetches it.
  giver.set_status(0, 0, 1);
  giver.on_get("/api/evidence", {200, as_text(codec::encode(node::EvidenceList{proof}, "encode"))});
  ::testing::internal::CaptureStdout();
  auto from = sync_with(*node, giver.url());
  ASSERT_TRUE(from.pass());
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Validator " + to_hex(proof.validator) + " signed two ways; proof recorded for the next block.\n");
  EXPECT_TRUE(giver.posted_to("/api/evidence").empty()) << "a peer that has evidence is not sent ours";

  FakePeer taker;
  answer_quietly(taker, 0);
  auto to = sync_with(*node, taker.url());
  // The taker reports none, so the node posts the proof it took from the giver.
  ASSERT_TRUE(to.pass());
  const auto posted = taker.posted_to("/api/evidence");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].body, as_text(codec::encode(node::EvidenceList{proof}, "encode")));
}

TEST(PeerSync, TakesThePeersTransactionsFromItsFeed) {
  TestFolder base;
  TestNetwork net(base.path(), {1});
  auto node = open_node(net.bare_folder(base.path() / "node"));
  const Bytes first = net.transfer(net.founder(), 0, net.founder().address, 1, true);
  const Bytes second = net.transfer(net.founder(), 1, net.founder().address, 1, false);
  // Cursor 7 with three entries; the middle one is not a transaction, so only two enter the pool
  // and the feed.
  node::FeedPage page{7, {first, Bytes{1, 2, 3}, second}};

  FakePeer peer;
  answer_quietly(peer, 0);
  peer.on_get("/api/txs/0", {200, as_text(codec::encode(page, "encode"))});
  // The second pass asks from cursor 7 and gets nothing new.
  peer.on_get("/api/txs/7", {200, empty_feed(7)});
  auto sync = sync_with(*node, peer.url());
  ASSERT_TRUE(sync.pass());
  EXPECT_EQ(sync.positions().feed_cursor, 7u);
  ASSERT_TRUE(sync.pass());
  EXPECT_EQ(sync.positions().feed_cursor, 7u);
  MutexLock hold(node->lock());
  EXPECT_EQ(node->state().pool.size(), 2u);
  EXPECT_EQ(node->state().feed.size(), 2u);
}

// The relay leaves out a peer whose own feed has shown the transaction.
TEST(PeerSync, TheRelaySkipsAPeerWhoseFeedShowedTheTransaction) {
  TestFolder base;
  TestNetwork net(base.path(), {1});
  auto node = open_node(net.bare_folder(base.path() / "node"));
  const Bytes tx = net.transfer(net.founder(), 0, net.founder().address, 1, true);
  FakePeer a;
  FakePeer b;
  answer_quietly(a, 0);
  a.on_get("/api/txs/0", {200, as_text(codec::encode(node::FeedPage{1, {tx}}, "encode"))});
  node::PeerShared shared;
  auto from_a = sync_with(*node, a.url(), 0, &shared);
  // Taking the feed from a records in shared.sightings that a has shown this transaction.
  ASSERT_TRUE(from_a.pass());

  node::PeerClient client;
  const std::vector<std::string> peers = {a.url(), b.url()};
  // With the sightings, a is skipped and only b gets the relay.
  node::relay_transaction(client, peers, &shared.sightings, tx);
  EXPECT_TRUE(a.posted_to("/api/tx/relay").empty());
  const auto at_b = b.posted_to("/api/tx/relay");
  ASSERT_EQ(at_b.size(), 1u);
  EXPECT_EQ(at_b[0].body, as_text(tx));
  // With no sightings, every peer gets the transaction, a included.
  node::relay_transaction(client, peers, nullptr, tx);
  EXPECT_EQ(a.posted_to("/api/tx/relay").size(), 1u) << "without sightings every peer gets it";
}

TEST(PeerSync, AFullPoolLeavesTheFeedCursorAtTheFirstTransactionItHadNoRoomFor) {
  TestFolder base;
  TestNetwork net(base.path(), {1});
  auto node = open_node(net.bare_folder(base.path() / "node"));
  // Deployments of about 120 KB fill the pool's 32 MiB in a few hundred.
  const auto deploy = [&](std::uint64_t nonce) {
    ledger::TxBody body;
    body.chain_id = net.genesis().chain_id;
    body.from = net.founder().address;
    body.nonce = nonce;
    body.max_fee = 1'000'000;
    // 120,000 bytes of code, each filled with its own nonce, so no two deployments are alike.
    body.action = ledger::Deploy{Bytes(120'000, static_cast<std::uint8_t>(nonce)), {}, 0};
    // Only the founder's first transaction uses the yes policy.
    return ledger::sign_transaction(std::move(body), net.founder(),
                                    nonce == 0 ? ledger::RevealPolicy::kYes : ledger::RevealPolicy::kNo)
        .encode();
  };
  std::uint64_t nonce = 0;
  {
    MutexLock hold(node->lock());
    while (node::submit_transaction(node->state(), deploy(nonce))) ++nonce;
    // More than 200 deployments fit before the pool refuses one.
    ASSERT_GT(nonce, 200u);
  }
  // The page ends at cursor 40 and holds two deployments that do not fit; the cursor goes back to
  // the first one, 40 − 2 = 38.
  node::FeedPage page{40, {deploy(nonce), deploy(nonce + 1)}};
  FakePeer peer;
  answer_quietly(peer, 0);
  peer.on_get("/api/txs/0", {200, as_text(codec::encode(page, "encode"))});
  auto sync = sync_with(*node, peer.url());
  ASSERT_TRUE(sync.pass());
  EXPECT_EQ(sync.positions().feed_cursor, 38u) << "asked again from the first one without room";
}

TEST(CatchUpMeter, ReportsEveryTwoSecondsWhileFarBehind) {
  node::CatchUpMeter meter;
  const node::Clock::time_point t0{};
  // A lag of 150 blocks counts as close enough, so nothing is printed.
  EXPECT_FALSE(meter.observe(0, 150, t0)) << "close enough";
  EXPECT_FALSE(meter.observe(0, 1000, t0)) << "the first sight only starts the clock";
  EXPECT_FALSE(meter.observe(100, 1000, t0 + 1s));
  // 200 blocks in 2 s is 100 blocks/s, and 800 left take 8 s.
  auto line = meter.observe(200, 1000, t0 + 2s);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "Catching up: block 200 of 1000, 100.0 blocks/s, about 8 s left.");
  // A lower height from another peer does not lower the target of 1000, and a second has passed
  // since the last line.
  EXPECT_FALSE(meter.observe(300, 900, t0 + 3s)) << "the best peer stays the best";
  // 400 blocks in 4 s is still 100 blocks/s; 600 left take 6 s, and that is also the lag.
  line = meter.observe(400, 900, t0 + 4s);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "Catching up: block 400 of 1000, 100.0 blocks/s, about 6 s left.");
  EXPECT_EQ(meter.lag(), 600u);
  // At 850 of 1000 the lag of 150 is close enough again, so there is no line.
  EXPECT_FALSE(meter.observe(850, 1000, t0 + 10s));

  node::CatchUpMeter fast;
  EXPECT_FALSE(fast.observe(0, 1000, t0));
  // At 199 blocks there is no line yet; the 200th block completes the first batch and the line
  // comes early, with 200 blocks in 0.5 s giving 400 blocks/s and 800 left taking 2 s.
  EXPECT_FALSE(fast.observe(199, 1000, t0 + 400ms));
  line = fast.observe(200, 1000, t0 + 500ms);
  ASSERT_TRUE(line) << "the first line comes with the first batch";
  EXPECT_EQ(*line, "Catching up: block 200 of 1000, 400.0 blocks/s, about 2 s left.");
  // Less than two seconds after the last line, so none is printed.
  EXPECT_FALSE(fast.observe(400, 1000, t0 + 1s));
  // 36000 blocks at 10 blocks/s take 3600 s, shown as 1 h 0 min; 900 blocks take 90 s, shown as 1
  // min 30 s.
  EXPECT_EQ(node::catch_up_line(0, 36000, 10.0), "Catching up: block 0 of 36000, 10.0 blocks/s, about 1 h 0 min left.");
  EXPECT_EQ(node::catch_up_line(0, 900, 10.0), "Catching up: block 0 of 900, 10.0 blocks/s, about 1 min 30 s left.");
}

}  // namespace
}  // namespace l1::cli
