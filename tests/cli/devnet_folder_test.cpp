// `devnet --out`: the folder it writes is a chain that `run` replays and
// then extends at wall-clock time as its only validator.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/command_runner.h"
#include "cli/node_process.h"
#include "codec/encoding.h"
#include "codec/hash.h"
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

// Each test gets its own folder under the test temp directory, named by process id and test name
// so parallel or repeated runs do not collide; it is wiped before the test and removed after it.
class DevnetFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    base = fs::path(::testing::TempDir()) / ("l1-devnet-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears whatever an earlier run that crashed before TearDown left under the same name.
    fs::remove_all(base);
    fs::create_directories(base);
  }
  void TearDown() override { fs::remove_all(base); }

  fs::path base;
};

// Wall-clock milliseconds since the Unix epoch; the test compares block header timestamps against
// it, so a one-hour window is 3,600,000.
std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// The blocks of a block log, read record by record.
std::vector<ledger::DecidedBlock> read_blocks(const fs::path& file) {
  const std::string bytes = read_file(file);
  std::vector<ledger::DecidedBlock> blocks;
  std::size_t at = 0;
  // Each record is a 4-byte little-endian length followed by that many bytes; the loop stops when
  // fewer than 4 bytes remain or a record would run past the end.
  while (at + 4 <= bytes.size()) {
    std::uint32_t n = 0;
    // Byte b is shifted by 8*b, so the bytes 10 02 00 00 give 0x0210 = 528.
    for (int b = 0; b < 4; ++b) n |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + b])) << (8 * b);
    at += 4;
    // `at` is already past the length field here, so a record that runs past the end leaves `at`
    // short of the file size and the check after the loop fails.
    if (at + n > bytes.size()) break;
    auto decoded =
        codec::decode<ledger::DecidedBlock>(ByteSpan(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, n));
    // A record that does not decode fails the test with its 1-based number and ends the read,
    // since the rest cannot be trusted.
    EXPECT_TRUE(decoded) << "record " << blocks.size() + 1;
    if (!decoded) break;
    blocks.push_back(std::move(*decoded));
    at += n;
  }
  EXPECT_EQ(at, bytes.size()) << "a torn record";
  return blocks;
}

TEST_F(DevnetFolder, NodeReplaysTheChainAndGoesOnAsItsValidator) {
  const fs::path folder = base / "chain";
  const auto made = testing::run_node({"devnet", "--out", folder.string(), "--accounts", "4", "--blocks", "3",
                                       "--txs", "5", "--new-accounts", "7"});
  ASSERT_EQ(made.status, 0) << made.err;
  // The root is the 64 hex characters after the 13-character label "state root   ".
  const std::size_t root_at = made.out.find("state root   ");
  ASSERT_NE(root_at, std::string::npos) << made.out;
  const std::string devnet_root = made.out.substr(root_at + 13, 64);

  // Both secret files must be readable and writable by the owner only (mode 0600).
  for (const char* seed_file : {"validator-secret.hex", "founder-seed.txt"}) {
    struct stat secret {};
    ASSERT_EQ(::stat((folder / seed_file).c_str(), &secret), 0) << seed_file;
    EXPECT_EQ(secret.st_mode & 0777, 0600u) << seed_file;
  }

  // Four senders send once per block; the first seven transfers pay seven
  // addresses that the genesis does not know.
  const ledger::Genesis genesis = ledger::parse_genesis_json(read_file(folder / "genesis.json")).value();
  // `funded` holds the genesis addresses; any transfer recipient outside it goes into `fresh`.
  std::set<std::string> funded;
  for (const auto& [address, amount] : genesis.allocations) funded.insert(address);
  const std::vector<ledger::DecidedBlock> blocks = read_blocks(folder / "blocks.bin");
  ASSERT_EQ(blocks.size(), 3u);
  std::set<std::string> fresh;
  std::uint64_t previous_time = 0;
  for (const ledger::DecidedBlock& decided : blocks) {
    // Three blocks with four transfers each, one per sender, and timestamps that strictly
    // increase.
    EXPECT_EQ(decided.block.bodies.size(), 4u);
    EXPECT_GT(decided.block.header.timestamp, previous_time);
    previous_time = decided.block.header.timestamp;
    for (const ledger::TxBody& body : decided.block.bodies) {
      // std::get assumes every body is a Transfer; any other action throws and fails the test.
      const std::string to = to_hex(std::get<ledger::Transfer>(body.action).to);
      if (!funded.count(to)) fresh.insert(to);
    }
  }
  EXPECT_EQ(fresh.size(), 7u);
  // In the past, but not long ago: a node adds the next block at its own time.
  EXPECT_LE(previous_time, now_ms());
  // The newest block must be less than one hour (3,600,000 ms) old.
  EXPECT_GT(previous_time + 3'600'000, now_ms());

  const std::uint16_t port = free_port();
  NodeProcess node({"run", "--data", folder.string(), "--port", std::to_string(port)}, base / "log");
  ASSERT_TRUE(node.wait_for_output("On this computer:")) << node.out() << node.err();
  // The replay must report the three devnet blocks, with this node as the only validator.
  EXPECT_EQ(node.out().substr(0, node.out().find('\n')), "Chain loaded at block 3 (this node is a validator, 0 peers).");
  httplib::Client client("127.0.0.1", port);
  auto get = [&](const std::string& path) {
    auto r = client.Get(path);
    return r ? nlohmann::json::parse(r->body) : nlohmann::json();
  };
  nlohmann::json status = get("/api/status");
  EXPECT_EQ(status["height"], 3);
  // 12 = 3 blocks × 4 transfers, all replayed.
  EXPECT_EQ(status["tx_count"], 12);
  // The node recomputes the state root on replay, and it must equal the one devnet printed.
  EXPECT_EQ(status["state_root"], devnet_root);
  for (const std::string& address : fresh) EXPECT_NE(get("/api/account/" + address)["balance"], "0") << address;

  // The funded sender the folder names pays again.
  const crypto::AccountKeys sender = crypto::account_keys(**node::read_seed_file(folder / "founder-seed.txt"), false);
  ledger::TxBody body;
  body.chain_id = genesis.chain_id;
  body.from = sender.address;
  // The nonce comes from the node so that it follows the senders' transfers already in the three
  // replayed blocks.
  body.nonce = get("/api/account/" + to_hex(sender.address))["next_nonce"];
  body.max_fee = 1'000'000;
  body.action = ledger::Transfer{sender.address, 1};
  const Bytes tx = ledger::sign_transaction(std::move(body), sender, ledger::RevealPolicy::kNo).encode();
  auto posted = client.Post("/api/tx", std::string(tx.begin(), tx.end()), "application/octet-stream");
  ASSERT_TRUE(posted);
  ASSERT_EQ(posted->status, 200) << posted->body;
  // Polls for up to 30 s until height 4, which shows the node built a new block from the posted
  // transfer on its own.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (get("/api/status")["height"] != 4 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(get("/api/status")["height"], 4) << node.out() << node.err();
}

TEST_F(DevnetFolder, RefusesAnExistingFolderAndNewAccountsWithoutOne) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::string taken = base.string();
  // An existing folder is a runtime error (status 1); bad or unpaired options are usage errors
  // (status 2).
  const Case cases[] = {
      {{"devnet", "--out", taken, "--blocks", "1"}, 1,
       "error: " + taken + " already exists; choose a new folder or remove it first\n"},
      {{"devnet", "--new-accounts", "5"}, 2, "--new-accounts needs --out\n"},
      {{"devnet", "--out", (base / "x").string(), "--new-accounts", "many"}, 2, "--new-accounts expects a number\n"},
  };
  for (const Case& c : cases) {
    const auto r = testing::run_node(c.args);
    EXPECT_EQ(r.status, c.status) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  // Parsing "many" fails before anything is written, so the folder was never created.
  EXPECT_FALSE(fs::exists(base / "x"));
}

}  // namespace
}  // namespace l1::cli
