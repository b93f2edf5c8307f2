// Networks for the peer tests: folders made by new-network on loopback
// addresses, nodes opened in the test process from a folder, signed
// transfers and votes of the network's founder and validators.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cli/command_runner.h"
#include "cli/node_process.h"
#include "crypto/account_keys.h"
#include "ledger/genesis/genesis.h"
#include "ledger/records/tx_signing.h"
#include "node/node_key.h"
#include "node/node_state.h"
#include "node/startup.h"
#include "util/hex.h"
#include "validators/vote.h"

namespace l1::cli::testing {

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

inline void write_bytes(const std::filesystem::path& path, const Bytes& bytes, bool append = false) {
  std::ofstream f(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string as_text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

inline ByteSpan as_span(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A fresh folder for the running test, removed at the end.
class TestFolder {
 public:
  explicit TestFolder(const std::string& suffix = "") {
    path_ = std::filesystem::path(::testing::TempDir()) /
            ("l1-peers-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + suffix);
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TestFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A network made by new-network in `base`/net with one validator per port
// (validator i listens on ports[i - 1] of 127.0.0.1).
class TestNetwork {
 public:
  TestNetwork(const std::filesystem::path& base, std::vector<std::uint16_t> ports) : ports_(std::move(ports)) {
    root_ = base / "net";
    std::string addresses;
    for (std::uint16_t port : ports_) addresses += (addresses.empty() ? "" : ",") + url_of(port);
    auto made = run_node({"new-network", "--out", root_.string(), "--addresses", addresses});
    EXPECT_EQ(made.status, 0) << made.err;
    genesis_ = ledger::parse_genesis_json(read_file(folder(1) / "genesis.json")).value();
    founder_.emplace(crypto::account_keys(**node::read_seed_file(root_ / "founder-seed.txt"), false));
  }

  static std::string url_of(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

  std::filesystem::path folder(std::size_t i) const { return root_ / ("node" + std::to_string(i)); }
  std::string url(std::size_t i) const { return url_of(ports_[i - 1]); }
  std::uint16_t port(std::size_t i) const { return ports_[i - 1]; }
  std::size_t size() const { return ports_.size(); }
  const ledger::Genesis& genesis() const { return genesis_; }
  const crypto::AccountKeys& founder() const { return *founder_; }
  node::NodeKey validator(std::size_t i) const {
    return node::NodeKey::from_seed(**node::read_seed_file(folder(i) / "validator-secret.hex"));
  }

  // Names a faucet in every genesis copy, funded with `balance` units (none:
  // not funded at all), and gives validator 1 its key. Before any node starts.
  void add_faucet(std::uint64_t balance) {
    crypto::Seed seed{};
    seed.fill(0x5a);
    faucet_ = node::NodeKey::from_seed(seed);
    write_file(folder(1) / "faucet-secret.hex", to_hex(seed));
    genesis_.faucet_address = to_hex(faucet_->address);
    if (balance > 0) genesis_.allocations.emplace_back(to_hex(faucet_->address), balance);
    for (std::size_t i = 1; i <= size(); ++i) write_file(folder(i) / "genesis.json", ledger::genesis_json(genesis_));
  }
  const node::NodeKey& faucet() const { return *faucet_; }

  // A folder holding only this network's genesis file.
  std::filesystem::path bare_folder(const std::filesystem::path& where) const {
    std::filesystem::create_directories(where);
    std::filesystem::copy_file(folder(1) / "genesis.json", where / "genesis.json",
                               std::filesystem::copy_options::overwrite_existing);
    return where;
  }

  // `run` for validator i, its output in `logs`.
  std::unique_ptr<NodeProcess> start(std::size_t i, const std::filesystem::path& logs,
                                     std::vector<std::string> env = {}) const {
    return std::make_unique<NodeProcess>(
        std::vector<std::string>{"run", "--data", folder(i).string(), "--port", std::to_string(port(i))}, logs,
        std::move(env));
  }

  // A transfer of `amount` units from `keys` to `to`, signed.
  Bytes transfer(const crypto::AccountKeys& keys, std::uint64_t nonce, const crypto::Address& to,
                 std::uint64_t amount, bool reveal) const {
    ledger::TxBody body;
    body.chain_id = genesis_.chain_id;
    body.from = keys.address;
    body.nonce = nonce;
    body.max_fee = 1'000'000;
    body.action = ledger::Transfer{to, amount};
    return ledger::sign_transaction(std::move(body), keys, reveal ? ledger::RevealPolicy::kYes : ledger::RevealPolicy::kNo)
        .encode();
  }

  // Validator i's prevote (index i - 1 in the set) for `block` at a height.
  validators::Vote prevote(std::size_t i, std::uint64_t height, std::uint32_t round,
                           const std::optional<Hash32>& block) const {
    const node::NodeKey key = validator(i);
    return validators::sign_vote(genesis_.chain_id, validators::VoteStep::kPrevote, height, round, block,
                                 static_cast<validators::ValidatorIndex>(i - 1), *key.keypairs, key.policy);
  }

 private:
  std::filesystem::path root_;
  std::vector<std::uint16_t> ports_;
  ledger::Genesis genesis_;
  std::optional<crypto::AccountKeys> founder_;
  std::optional<node::NodeKey> faucet_;
};

// A node opened in the test process from a folder (no threads run).
inline std::unique_ptr<node::Node> open_node(const std::filesystem::path& folder, std::vector<std::string> peers = {}) {
  node::NodeOptions options;
  options.data_folder = folder;
  options.peers = std::move(peers);
  auto opened = node::open_data_folder(options);
  if (!opened) {
    ADD_FAILURE() << opened.error();
    return nullptr;
  }
  return std::make_unique<node::Node>(std::move(*opened));
}

inline std::uint64_t height_of(node::Node& node) {
  MutexLock hold(node.lock());
  return node.state().tip.height();
}

}  // namespace l1::cli::testing
