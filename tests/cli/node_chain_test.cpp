// A one-validator chain at work through the real executable: it stays idle
// without transactions, commits a posted transfer and serves its receipt,
// paces its blocks, and survives crashes in the middle of a height and in
// the middle of a block append.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "cli/command_runner.h"
#include "cli/node_process.h"
#include "codec/encoding.h"
#include "consensus/message.h"
#include "crypto/account_keys.h"
#include "ledger/genesis/genesis.h"
#include "ledger/records/block.h"
#include "ledger/records/tx_signing.h"
#include "node/node_key.h"
#include "util/hex.h"

namespace l1::cli {
namespace {

namespace fs = std::filesystem;
using testing::free_port;
using testing::NodeProcess;
using testing::read_file;

// Fixture that creates a one-validator network and reads its chain id and founder keys. It then
// runs the node on a free local port, which differs from the address given to new-network.
class NodeChain : public ::testing::Test {
 protected:
  void SetUp() override {
    base = fs::path(::testing::TempDir()) / ("l1-chain-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base);
    auto r = testing::run_node({"new-network", "--out", (base / "net").string(), "--validators", "1", "--addresses",
                                "http://127.0.0.1:1"});
    ASSERT_EQ(r.status, 0) << r.err;
    folder = base / "net" / "node1";
    chain_id = ledger::parse_genesis_json(read_file(folder / "genesis.json"))->chain_id;
    // The founder keys come from founder-seed.txt, the same way the new-network test derives the
    // founder address.
    founder.emplace(crypto::account_keys(**node::read_seed_file(base / "net" / "founder-seed.txt"), false));
    port = free_port();
  }
  void TearDown() override { fs::remove_all(base); }

  // Each start writes to a fresh numbered log, so a restarted process keeps the logs of earlier
  // runs. It returns once the node prints "On this computer:", and env carries fault points into
  // the child process.
  std::unique_ptr<NodeProcess> start(std::vector<std::string> env = {}) {
    auto node = std::make_unique<NodeProcess>(
        std::vector<std::string>{"run", "--data", folder.string(), "--port", std::to_string(port)},
        base / ("log-" + std::to_string(++starts)), env);
    EXPECT_TRUE(node->wait_for_output("On this computer:")) << node->out() << node->err();
    return node;
  }

  // The founder's transfer number `nonce` (to itself), as posted.
  std::string transfer(std::uint64_t nonce) const {
    ledger::TxBody body;
    body.chain_id = chain_id;
    body.from = founder->address;
    body.nonce = nonce;
    body.max_fee = 1'000'000;
    body.action = ledger::Transfer{founder->address, 1};
    const ledger::Transaction tx = ledger::sign_transaction(
        std::move(body), *founder, nonce == 0 ? ledger::RevealPolicy::kYes : ledger::RevealPolicy::kNo);
    const Bytes bytes = tx.encode();
    return {bytes.begin(), bytes.end()};
  }

  nlohmann::json get(const std::string& path) {
    httplib::Client client("127.0.0.1", port);
    auto r = client.Get(path);
    // A failed connection returns null JSON; a reply whose body is not JSON makes parse throw.
    if (!r) return nullptr;
    return nlohmann::json::parse(r->body);
  }

  // Polls until the receipt of `id` is found; answers it or null.
  nlohmann::json wait_receipt(const std::string& id, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      nlohmann::json r = get("/api/receipt/" + id);
      if (r.is_object() && r["found"] == true) return r;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
  }

  fs::path base;
  fs::path folder;
  std::uint32_t chain_id = 0;
  std::optional<crypto::AccountKeys> founder;
  std::uint16_t port = 0;
  int starts = 0;
};

TEST_F(NodeChain, CommitsPostedTransfersAtItsPaceAndIdlesOtherwise) {
  auto node = start();
  // After 1.5 s with an empty pool, the height must still be 0.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(get("/api/status")["height"], 0) << "an idle chain makes no blocks";

  httplib::Client client("127.0.0.1", port);
  auto bad = client.Post("/api/tx", "junk", "application/octet-stream");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(bad->body, R"({"error":"Transaction is not readable"})");

  std::vector<std::string> ids;
  for (std::uint64_t nonce = 0; nonce < 3; ++nonce) {
    auto posted = client.Post("/api/tx", transfer(nonce), "application/octet-stream");
    ASSERT_TRUE(posted);
    ASSERT_EQ(posted->status, 200) << posted->body;
    ids.push_back(nlohmann::json::parse(posted->body)["id"]);
    // Right after the first post, the committed nonce is still 0 while next_nonce is already 1, so
    // the account view counts transfers that are only pooled.
    if (nonce == 0) {
      const auto account = get("/api/account/" + to_hex(founder->address));
      EXPECT_EQ(account["nonce"], 0);
      EXPECT_EQ(account["next_nonce"], 1);
      EXPECT_EQ(account["next_keys"], 1);
    }
    // Waits 700 ms after the later posts so they land in separate blocks; the heights check below
    // relies on this.
    std::this_thread::sleep_for(std::chrono::milliseconds(nonce == 0 ? 0 : 700));
  }
  auto again = client.Post("/api/tx", transfer(0), "application/octet-stream");
  // Posting nonce 0 again must be refused.
  EXPECT_EQ(again->status, 400);

  std::vector<std::uint64_t> heights;
  for (const std::string& id : ids) {
    const nlohmann::json receipt = wait_receipt(id);
    ASSERT_TRUE(receipt.is_object()) << "no receipt for " << id << "\n" << node->out();
    EXPECT_EQ(receipt["ok"], true);
    heights.push_back(receipt["height"]);
  }
  // The first and last transfers must have been committed at different heights.
  EXPECT_LT(heights.front(), heights.back());

  // Blocks that followed one another are at least 600 ms apart.
  httplib::Client raw("127.0.0.1", port);
  std::uint64_t previous_time = 0;
  const std::uint64_t tip = get("/api/status")["height"];
  // Reads every block from height 1 to the tip in raw form and checks that each timestamp is at
  // least 600 after the previous one; height 1 has no predecessor to compare.
  for (std::uint64_t h = 1; h <= tip; ++h) {
    auto body = raw.Get("/api/block/" + std::to_string(h) + "/raw");
    ASSERT_EQ(body->status, 200);
    auto decided = codec::decode<ledger::DecidedBlock>(
        ByteSpan(reinterpret_cast<const std::uint8_t*>(body->body.data()), body->body.size()));
    ASSERT_TRUE(decided);
    if (h > 1) {
      EXPECT_GE(decided->block.header.timestamp, previous_time + 600) << "block " << h;
    }
    previous_time = decided->block.header.timestamp;
  }
  // A well-formed id that matches nothing answers found=false, while a malformed id is a 400
  // error.
  EXPECT_EQ(get("/api/receipt/" + std::string(64, '0'))["found"], false);
  EXPECT_EQ(client.Get("/api/receipt/abc")->status, 400);
}

// More transfers wait than 4 MiB of block holds: those that do not fit stay
// in the pool for the next block instead of being dropped.
TEST_F(NodeChain, TransfersThatDoNotFitTheBlockWaitForTheNext) {
  // 1400 transfers take about 4.8 MB, more than the 4'194'304 bytes of 4 MiB, so they need at
  // least two blocks.
  constexpr std::uint64_t kTransfers = 1'400;  // about 4.8 MB of ML-DSA transfers
  auto node = start();
  httplib::Client client("127.0.0.1", port);
  for (std::uint64_t nonce = 0; nonce < kTransfers; ++nonce) {
    auto posted = client.Post("/api/tx", transfer(nonce), "application/octet-stream");
    ASSERT_TRUE(posted);
    ASSERT_EQ(posted->status, 200) << posted->body;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  nlohmann::json account;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    account = get("/api/account/" + to_hex(founder->address));
  } while (account["nonce"] != kTransfers && std::chrono::steady_clock::now() < end);
  EXPECT_EQ(account["nonce"], kTransfers);
  const nlohmann::json status = get("/api/status");
  // tx_count equal to kTransfers and pending at 0 show that no transfer was dropped or left
  // behind.
  EXPECT_EQ(status["tx_count"], kTransfers);
  EXPECT_GE(status["height"], 2);
  EXPECT_EQ(status["pending"], 0);
}

TEST_F(NodeChain, ARestartInTheMiddleOfAHeightDecidesTheLoggedProposal) {
  Hash32 proposed{};
  {
    // The fault point makes the node exit once its proposal for the posted transfer is logged,
    // before the height is decided.
    auto node = start({"L1_FAULT_POINT=proposal-logged"});
    httplib::Client client("127.0.0.1", port);
    ASSERT_EQ(client.Post("/api/tx", transfer(0), "application/octet-stream")->status, 200);
    ASSERT_TRUE(node->wait_exit().has_value()) << "the fault point was not reached";
    const std::string wal = read_file(folder / "wal.bin");
    ASSERT_GT(wal.size(), 4u);
    // Skips the first four bytes of wal.bin and decodes the first logged message, which must be
    // the proposal; its block hash is kept for comparison.
    auto logged = consensus::decode_message(
        ByteSpan(reinterpret_cast<const std::uint8_t*>(wal.data()) + 4, wal.size() - 4));
    ASSERT_TRUE(logged);
    ASSERT_TRUE(std::holds_alternative<consensus::Proposal>(*logged));
    proposed = std::get<consensus::Proposal>(*logged).block.hash();
  }
  auto node = start();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits up to 30 s for the restarted node to reach height 1.
  while (get("/api/status")["height"] != 1 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  httplib::Client client("127.0.0.1", port);
  auto raw = client.Get("/api/block/1/raw");
  ASSERT_EQ(raw->status, 200) << node->out();
  auto decided = codec::decode<ledger::DecidedBlock>(
      ByteSpan(reinterpret_cast<const std::uint8_t*>(raw->body.data()), raw->body.size()));
  ASSERT_TRUE(decided);
  // Block 1 must be exactly the logged proposal, not a newly built one.
  EXPECT_EQ(decided->block.hash(), proposed) << "the restarted node proposed a different block";
  // Once the height is decided, the log is emptied.
  EXPECT_EQ(fs::file_size(folder / "wal.bin"), 0u);
}

TEST_F(NodeChain, ACrashInABlockAppendLosesNothingDecided) {
  std::vector<std::string> posted_ids;
  std::size_t acknowledged = 0;
  {
    // The third block append is cut halfway by a simulated power failure.
    auto node = start({"L1_FAULT_POINT=block-append-torn:3"});
    httplib::Client client("127.0.0.1", port);
    for (std::uint64_t nonce = 0; nonce < 5; ++nonce) {
      auto posted = client.Post("/api/tx", transfer(nonce), "application/octet-stream");
      if (!posted) break;
      posted_ids.push_back(nlohmann::json::parse(posted->body)["id"]);
      // A 3 s wait without a receipt is taken to mean the node is down, and the loop stops there.
      if (!wait_receipt(posted_ids.back(), std::chrono::seconds(3)).is_object()) break;
      ++acknowledged;
    }
    EXPECT_TRUE(node->wait_exit().has_value());
  }
  // Two transfers are confirmed, while the third was posted but its block append crashed.
  ASSERT_EQ(acknowledged, 2u);
  ASSERT_EQ(posted_ids.size(), 3u);
  // The torn record is cut; the third block, decided before the crash, is
  // decided again from the vote log and appended at the cut.
  auto node = start();
  // The restart must report block 3 loaded, and all three receipts must be found, including the
  // one never confirmed before the crash.
  EXPECT_NE(node->out().find("Chain loaded at block 3 "), std::string::npos) << node->out();
  for (const std::string& id : posted_ids) EXPECT_EQ(get("/api/receipt/" + id)["found"], true) << id;
  EXPECT_EQ(fs::file_size(folder / "wal.bin"), 0u);

  httplib::Client client("127.0.0.1", port);
  // Nonce 3 must be accepted next, which shows the third transfer's nonce was kept.
  auto posted = client.Post("/api/tx", transfer(3), "application/octet-stream");
  ASSERT_EQ(posted->status, 200) << posted->body;
  EXPECT_TRUE(wait_receipt(nlohmann::json::parse(posted->body)["id"]).is_object());
}

}  // namespace
}  // namespace l1::cli
