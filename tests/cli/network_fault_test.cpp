// Several real nodes on loopback ports that must agree and survive faults:
// load through different nodes, a validator killed and restarted, two of
// four stopped, a follower far behind, a validator that signs two ways, a
// peer that answers garbage and one that never answers.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/fake_peer.h"
#include "cli/test_chain.h"
#include "cli/test_network.h"
#include "codec/encoding.h"
#include "consensus/message.h"
#include "ledger/records/amount.h"
#include "ledger/records/block.h"
#include "node/exchange_bodies.h"
#include "util/hex.h"

namespace l1::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::as_span;
using testing::as_text;
using testing::FakePeer;
using testing::NodeProcess;
using testing::TestChain;
using testing::TestFolder;
using testing::TestNetwork;

// The blocks of a block log, in order.
std::vector<ledger::DecidedBlock> read_block_log(const fs::path& file) {
  // Each record is a 4-byte little-endian length followed by that many bytes of an encoded
  // DecidedBlock. For example, the bytes 10 00 00 00 give n = 16.
  const std::string bytes = testing::read_file(file);
  std::vector<ledger::DecidedBlock> out;
  std::size_t at = 0;
  while (at + 4 <= bytes.size()) {
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + i])) << (8 * i);
    // A record whose length runs past the end of the file, or that does not decode, ends the
    // reading. The blocks before it are kept.
    if (at + 4 + n > bytes.size()) break;
    auto decided = codec::decode<ledger::DecidedBlock>(as_span(bytes.substr(at + 4, n)));
    if (!decided) break;
    out.push_back(std::move(*decided));
    at += 4 + n;
  }
  return out;
}

// Starts real node processes for a network of validators. nodes is indexed from 1 to match
// validator numbers, and index 0 stays empty.
class Network : public ::testing::Test {
 protected:
  void make(std::size_t validators, bool faucet) {
    std::vector<std::uint16_t> ports;
    // free_port may return the same port twice, so duplicates are skipped until there is one
    // distinct port per validator.
    while (ports.size() < validators) {
      const std::uint16_t p = testing::free_port();
      if (std::find(ports.begin(), ports.end(), p) == ports.end()) ports.push_back(p);
    }
    net.emplace(base.path(), ports);
    if (faucet) net->add_faucet(1'000'000'000'000);
    nodes.resize(validators + 1);
  }

  void start(std::size_t i) {
    // The count of starts gives each start its own log file, so a restart does not overwrite the
    // earlier log.
    nodes[i] = net->start(i, base.path() / ("log" + std::to_string(i) + "-" + std::to_string(++starts)));
    ASSERT_TRUE(nodes[i]->wait_for_output("On this computer:")) << nodes[i]->out() << nodes[i]->err();
  }

  std::string logs() const {
    std::string all;
    for (std::size_t i = 1; i < nodes.size(); ++i) {
      if (nodes[i]) all += "--- node" + std::to_string(i) + "\n" + nodes[i]->out() + nodes[i]->err();
    }
    return all;
  }

  // Returns null when there is no answer or the status is not 200. Without exceptions, a body that
  // is not JSON parses to a value that is not an object.
  static nlohmann::json get_json(std::uint16_t port, const std::string& path) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(2s);
    client.set_read_timeout(5s);
    auto r = client.Get(path);
    if (!r || r->status != 200) return nullptr;
    return nlohmann::json::parse(r->body, nullptr, false);
  }
  nlohmann::json status(std::size_t i) const { return get_json(net->port(i), "/api/status"); }
  // The node's height, or nothing when it does not answer.
  std::optional<std::uint64_t> height(std::size_t i) const {
    const nlohmann::json s = status(i);
    if (!s.is_object()) return std::nullopt;
    return s["height"].get<std::uint64_t>();
  }

  // Checks every 50 ms until done() holds. It checks once more after the deadline, so a result
  // that arrives late still counts.
  static bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return done();
  }

  httplib::Result post(std::size_t i, const std::string& path, const std::string& body,
                       const std::string& type = "application/octet-stream") const {
    httplib::Client client("127.0.0.1", net->port(i));
    client.set_read_timeout(30s);
    return client.Post(path, body, type);
  }

  // Posts a transaction; answers its id (empty when refused).
  std::string submit(std::size_t i, const Bytes& tx) const {
    auto r = post(i, "/api/tx", as_text(tx));
    if (!r || r->status != 200) return {};
    return nlohmann::json::parse(r->body)["id"];
  }

  // Waits until the node's receipt for id reports found.
  bool committed(std::size_t i, const std::string& id, std::chrono::seconds limit = 60s) const {
    return wait_until([&] {
      const nlohmann::json r = get_json(net->port(i), "/api/receipt/" + id);
      return r.is_object() && r["found"] == true;
    }, limit);
  }

  std::optional<ledger::DecidedBlock> block(std::size_t i, std::uint64_t h) const {
    httplib::Client client("127.0.0.1", net->port(i));
    auto r = client.Get("/api/block/" + std::to_string(h) + "/raw");
    if (!r || r->status != 200) return std::nullopt;
    auto decided = codec::decode<ledger::DecidedBlock>(as_span(r->body));
    if (!decided) return std::nullopt;
    return std::move(*decided);
  }

  // Returns false if any of the nodes does not answer.
  bool all_at_same_height(std::initializer_list<std::size_t> which) const {
    std::optional<std::uint64_t> first;
    for (std::size_t i : which) {
      auto h = height(i);
      if (!h) return false;
      if (!first) first = h;
      if (*h != *first) return false;
    }
    return true;
  }

  // Founder transfers (to itself) posted to node 1 every `every` until told to stop.
  class Traffic {
   public:
    // The nonce advances only when node 1 accepts the transaction, so a refused one is retried
    // with the same nonce. The thread holds network by reference, so the fixture must outlive this
    // object.
    Traffic(const Network& network, std::chrono::milliseconds every) {
      thread_ = std::thread([&network, every, this] {
        std::uint64_t nonce = 0;
        while (!stop_) {
          const Bytes tx = network.net->transfer(network.net->founder(), nonce, network.net->founder().address, 1,
                                                 nonce == 0);
          if (!network.submit(1, tx).empty()) ++nonce;
          std::this_thread::sleep_for(every);
        }
        // The count of accepted transfers, which stop() returns.
        sent_ = nonce;
      });
    }
    // Stops and joins the thread, so it never runs past the test.
    ~Traffic() { stop(); }
    std::uint64_t stop() {
      stop_ = true;
      if (thread_.joinable()) thread_.join();
      return sent_;
    }

   private:
    std::atomic<bool> stop_{false};
    std::uint64_t sent_ = 0;
    std::thread thread_;
  };

  TestFolder base;
  std::optional<TestNetwork> net;
  std::vector<std::unique_ptr<NodeProcess>> nodes;
  int starts = 0;
};

TEST_F(Network, FourValidatorsUnderLoadThroughDifferentNodesAgreeOnEveryBlock) {
  make(4, true);
  for (std::size_t i = 1; i <= 4; ++i) start(i);

  // Accounts funded by the faucet, asked through every node: those without
  // the key pass the request on.
  std::vector<crypto::AccountKeys> accounts;
  std::vector<std::string> grants;
  // Eight accounts with seeds filled 1 to 8. Each asks node k % 4 + 1, so every node is asked
  // twice.
  for (std::uint8_t k = 0; k < 8; ++k) {
    crypto::Seed seed{};
    seed.fill(static_cast<std::uint8_t>(k + 1));
    accounts.push_back(crypto::account_keys(seed, false));
    const std::size_t via = k % 4 + 1;
    auto r = post(via, "/api/faucet", nlohmann::json{{"address", to_hex(accounts.back().address)}}.dump(),
                  "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << "via node " << via << ": " << r->body << logs();
    grants.push_back(nlohmann::json::parse(r->body)["id"]);
  }
  // Every node must know the grants before it is sent their spending.
  for (const std::string& id : grants) {
    for (std::size_t i = 1; i <= 4; ++i) ASSERT_TRUE(committed(i, id)) << "node " << i << logs();
  }

  // An external load generator runs against node 2 with 400 transactions while the transfers below
  // go out.
  auto load = std::make_unique<NodeProcess>(
      std::vector<std::string>{"--node", net->url(2), "--founder", (base.path() / "net" / "founder-seed.txt").string(),
                               "--accounts", "20", "--txs", "400", "--threads", "2", "--seconds", "30"},
      base.path() / "load", std::vector<std::string>{}, L1_LOAD_EXE);

  constexpr std::uint64_t kPerAccount = 25;
  std::vector<std::pair<std::size_t, std::string>> ids;
  for (std::uint64_t n = 0; n < kPerAccount; ++n) {
    for (std::size_t k = 0; k < accounts.size(); ++k) {
      const std::size_t via = k % 4 + 1;
      // Each account sends 25 transfers, nonces 0 to 24, to the next account in the ring, each
      // through the same node as its grant.
      const Bytes tx = net->transfer(accounts[k], n, accounts[(k + 1) % accounts.size()].address, 1000, n == 0);
      const std::string id = submit(via, tx);
      ASSERT_FALSE(id.empty()) << "account " << k << " nonce " << n;
      ids.emplace_back(via, id);
    }
  }
  for (const auto& [via, id] : ids) ASSERT_TRUE(committed(via, id)) << id << logs();
  ASSERT_EQ(load->wait_exit(120s), 0) << load->out() << load->err();
  ASSERT_TRUE(wait_until([&] { return all_at_same_height({1, 2, 3, 4}); })) << logs();
  // Killing the nodes before reading their block files means no file changes while it is compared.
  for (std::size_t i = 1; i <= 4; ++i) nodes[i]->kill(SIGKILL);

  // Every node holds the same blocks; each certificate may name a different
  // quorum of precommits.
  const std::vector<ledger::DecidedBlock> first = read_block_log(net->folder(1) / "blocks.bin");
  ASSERT_GE(first.size(), 2u);
  std::size_t txs = 0;
  for (const ledger::DecidedBlock& b : first) txs += b.block.bodies.size();
  // At least 8 grants plus 200 transfers plus 400 from the load generator, 608 in all. Traffic
  // from other sources can only add to that.
  EXPECT_GE(txs, grants.size() + ids.size() + 400);
  for (std::size_t i = 2; i <= 4; ++i) {
    const std::vector<ledger::DecidedBlock> other = read_block_log(net->folder(i) / "blocks.bin");
    ASSERT_EQ(other.size(), first.size()) << "node " << i;
    for (std::size_t h = 0; h < first.size(); ++h) {
      // Only the blocks are compared. The certificates in DecidedBlock are allowed to differ.
      ASSERT_EQ(other[h].block, first[h].block) << "node " << i << " differs at height " << h + 1;
    }
  }
}

TEST_F(Network, AValidatorKilledAtRandomMomentsCatchesUpAndTakesPartAgain) {
  make(4, false);
  for (std::size_t i = 1; i <= 4; ++i) start(i);
  // The seed appears in every failure message, so a failing run can be repeated.
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  SCOPED_TRACE("random seed " + std::to_string(seed));
  Traffic traffic(*this, 100ms);

  std::uint64_t restarted_at = 0;
  for (int round = 0; round < 3; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(300, 2000)(random)));
    nodes[4]->kill(SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(200, 1500)(random)));
    // The height is read before the restart, and the restarted node must reach at least that
    // height.
    const std::uint64_t before = height(1).value_or(0);
    start(4);
    ASSERT_TRUE(wait_until([&] { return height(4).value_or(0) >= before; })) << "round " << round << logs();
    restarted_at = before;
  }
  // It takes part: a later block carries its precommit in the last commit.
  const bool took_part = wait_until([&] {
    const std::uint64_t tip = height(1).value_or(0);
    // The search starts two blocks after the last restart, so only precommits made after it count.
    // Index 3 is taken as node 4's validator, counting from zero.
    for (std::uint64_t h = restarted_at + 2; h <= tip; ++h) {
      auto b = block(1, h);
      if (!b) continue;
      for (const validators::CommitSig& sig : b->block.last_commit.signatures) {
        if (sig.validator == 3) return true;
      }
    }
    return false;
  });
  EXPECT_TRUE(took_part) << logs();
  traffic.stop();

  // No fork and nothing lost: the restarted node holds node 1's blocks.
  ASSERT_TRUE(wait_until([&] { return all_at_same_height({1, 2, 3, 4}); })) << logs();
  const std::uint64_t tip = height(1).value();
  for (std::uint64_t h = 1; h <= tip; ++h) {
    auto ours = block(1, h);
    auto theirs = block(4, h);
    ASSERT_TRUE(ours && theirs) << h;
    // Comparing hashes at every height from 1 to the tip shows there is no fork.
    ASSERT_EQ(ours->block.hash(), theirs->block.hash()) << "height " << h;
  }
}

TEST_F(Network, TwoOfFourStoppedMakeNoBlockUntilTheyResume) {
  make(4, false);
  for (std::size_t i = 1; i <= 4; ++i) start(i);
  const std::string first = submit(1, net->transfer(net->founder(), 0, net->founder().address, 1, true));
  ASSERT_TRUE(committed(1, first)) << logs();
  ASSERT_TRUE(wait_until([&] { return all_at_same_height({1, 2, 3, 4}); })) << logs();
  const std::uint64_t before = height(1).value();

  // SIGSTOP freezes the two processes without closing their sockets. SIGCONT below resumes them
  // where they stopped.
  nodes[3]->kill(SIGSTOP);
  nodes[4]->kill(SIGSTOP);
  const std::string waiting = submit(2, net->transfer(net->founder(), 1, net->founder().address, 1, false));
  ASSERT_FALSE(waiting.empty());
  // Half the voting power cannot decide anything, however long it tries.
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(height(1), before);
  EXPECT_EQ(height(2), before);

  nodes[3]->kill(SIGCONT);
  nodes[4]->kill(SIGCONT);
  EXPECT_TRUE(committed(1, waiting)) << logs();
  EXPECT_GT(height(1).value_or(0), before);
}

TEST_F(Network, AFollowerFromNothingCatchesUp500BlocksAndFollows) {
  make(1, false);
  // Writes 500 blocks, signed with the validator's secret, into the block log before node 1
  // starts. record() frames each block in the layout read_block_log reads.
  TestChain chain(net->folder(1) / "genesis.json", net->folder(1) / "validator-secret.hex");
  Bytes log;
  for (int h = 1; h <= 500; ++h) {
    const Bytes record = TestChain::record(chain.next());
    log.insert(log.end(), record.begin(), record.end());
  }
  testing::write_bytes(net->folder(1) / "blocks.bin", log);
  start(1);

  const std::uint16_t port = testing::free_port();
  NodeProcess follower({"run", "--data", (base.path() / "follower").string(), "--port", std::to_string(port),
                        "--peers", net->url(1)},
                       base.path() / "follower-log");
  ASSERT_TRUE(follower.wait_for_output("Chain loaded at block 0 (not validating yet, 1 peer).")) << follower.err();
  // While the follower does not answer, get_json returns null, and indexing it gives a null height
  // that never equals 500.
  ASSERT_TRUE(wait_until([&] { return get_json(port, "/api/status")["height"] == 500; })) << follower.out();

  const std::string id = submit(1, net->transfer(net->founder(), 0, net->founder().address, 1, true));
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(wait_until([&] { return get_json(port, "/api/status")["height"] == 501; })) << follower.out();
  // While catching up, the follower is expected to report its progress at block 200.
  EXPECT_NE(follower.out().find("Catching up: block 200 of 500, "), std::string::npos) << follower.out();
  const nlohmann::json receipt = get_json(port, "/api/receipt/" + id);
  EXPECT_EQ(receipt["found"], true);
  EXPECT_EQ(receipt["height"], 501);
  EXPECT_EQ(follower.out().find("Peer problem"), std::string::npos) << follower.out();
}

TEST_F(Network, AValidatorThatSignsTwoWaysIsSlashedAndRemoved) {
  make(4, false);
  // Three of four validators hold 75% of the stake: enough to go on.
  for (std::size_t i = 1; i <= 3; ++i) start(i);
  const nlohmann::json before = status(2);
  ASSERT_EQ(before["validators"], 4);
  const std::uint64_t next = before["height"].get<std::uint64_t>() + 1;

  // A prevote for some block and one for nothing, in the same round. (A
  // node files a second vote for a block only when it holds that block.)
  const Hash32 some{1};
  // Two prevotes from validator 4 for the same height and round 0, one for the block some and one
  // for nothing. They are posted together to node 1.
  const node::MessageList messages{
      consensus::encode_message(consensus::Message{net->prevote(4, next, 0, some)}),
      consensus::encode_message(consensus::Message{net->prevote(4, next, 0, std::nullopt)})};
  auto r = post(1, "/api/consensus", as_text(codec::encode(messages, "encode")));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  const std::string line =
      "Validator " + to_hex(net->validator(4).address) + " signed two ways; proof recorded for the next block.";
  EXPECT_TRUE(nodes[1]->wait_for_output(line, 30s)) << logs();

  // The proof goes into a block: 5% of the stake burned, the validator gone.
  const std::string burned = ledger::format_amount(1'000'000'000'000 / 20);
  for (std::size_t i = 1; i <= 3; ++i) {
    EXPECT_TRUE(wait_until([&] {
      const nlohmann::json s = status(i);
      return s.is_object() && s["validators"] == 3 && s["burned"] == burned;
    })) << "node " << i << " " << status(i).dump() << logs();
  }
  bool in_a_block = false;
  // Searches from the first height after the votes up to node 2's tip for a block that carries
  // evidence.
  for (std::uint64_t h = next; h <= height(2).value_or(0) && !in_a_block; ++h) {
    if (auto b = block(2, h)) in_a_block = !b->block.evidence.empty();
  }
  EXPECT_TRUE(in_a_block);
}

TEST_F(Network, APeerThatAnswersGarbageNeverStopsTheNode) {
  make(1, false);
  FakePeer garbage;
  // A 200 whose body is not JSON, so the node cannot read it.
  garbage.on_get("/api/status", {200, "\x01\x02 not json", "text/plain"});
  // The peer list is written before start(1) so the node reads it at start.
  testing::write_file(net->folder(1) / "peers.txt", garbage.url() + "\n");
  start(1);
  const std::string unreadable = "Peer problem: " + garbage.url() + "/api/status sent an unreadable reply: ";
  ASSERT_TRUE(nodes[1]->wait_for_output(unreadable, 30s)) << logs();

  // Other failures in the same streak print nothing more.
  garbage.on_get("/api/status", {404, "nothing", "text/plain"});
  // Gives the node time to meet the 404 answers within the same streak.
  std::this_thread::sleep_for(2500ms);
  const std::string id = submit(1, net->transfer(net->founder(), 0, net->founder().address, 1, true));
  ASSERT_TRUE(committed(1, id)) << logs();

  // A peer far ahead that sends unreadable blocks is a new streak once it
  // has answered well in between.
  garbage.set_status(0);
  garbage.on_get("/api/consensus/1/0", {200, std::string(4, '\0')});
  node::FeedPage empty;
  garbage.on_get("/api/txs/0", {200, as_text(codec::encode(empty, "encode"))});
  ASSERT_TRUE(nodes[1]->wait_for_output("Peer " + garbage.url() + " is reachable again.", 30s)) << logs();
  // Height 1000 leads the node to fetch block 2 from this peer, which gets back bytes it cannot
  // read.
  garbage.set_status(1000);
  garbage.on_get("/api/block/2/raw", {200, "garbage"});
  ASSERT_TRUE(nodes[1]->wait_for_output(
      "Peer problem: block 2 from " + garbage.url() + " is invalid: block is not readable", 30s))
      << logs();

  const std::string out = nodes[1]->out();
  std::size_t problems = 0;
  for (std::size_t at = out.find("Peer problem"); at != std::string::npos; at = out.find("Peer problem", at + 1)) {
    ++problems;
  }
  // One line from the first streak and one for the unreadable block.
  EXPECT_EQ(problems, 2u) << out;
  EXPECT_TRUE(status(1).is_object()) << "the node still answers";
  const std::string later = submit(1, net->transfer(net->founder(), 1, net->founder().address, 1, false));
  EXPECT_TRUE(committed(1, later)) << logs();
}

// A peer that takes the connection and never answers: a listening socket
// that never accepts, so the system completes the handshake and the request
// waits. Blocks go on while that peer's thread waits out its time limit.
// That the limit then reports the peer takes over 20 s, too slow for the
// suite: scripts/chaos-network.sh checks it.
TEST_F(Network, APeerThatNeverAnswersDoesNotHoldUpBlocks) {
  make(1, false);
  // The listening socket binds to port zero, and getsockname reads back the port the system chose.
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(silent, 64), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  testing::write_file(net->folder(1) / "peers.txt", url + "\n");
  start(1);
  const std::string id = submit(1, net->transfer(net->founder(), 0, net->founder().address, 1, true));
  EXPECT_TRUE(committed(1, id, 15s)) << logs();
  // The node is stopped before the socket is closed, so the peer stays silent to the end of the
  // test.
  nodes[1].reset();
  ::close(silent);
}

}  // namespace
}  // namespace l1::cli
