#include "node/startup.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <sys/stat.h>
#include <utility>

#include "crypto/auth_policy.h"
#include "ledger/genesis/genesis.h"
#include "node/chain_store.h"
#include "node/console_line.h"
#include "node/driver.h"
#include "node/file_io.h"
#include "node/node_key.h"
#include "node/peer_client.h"
#include "util/file_io.h"
#include "util/hex.h"
#include "util/secret.h"
#include "util/text.h"

namespace l1::node {
namespace {

namespace fs = std::filesystem;

std::string error_text(const std::error_code& ec) { return ec.message(); }

// One peer's genesis record, or that peer's error text.
Result<ledger::Genesis, std::string> genesis_from_peer(PeerClient& client, const std::string& peer) {
  const std::string url = peer + "/api/genesis";
  auto json = client.fetch_json(url);
  if (!json) return Err{json.error()};
  auto genesis = ledger::parse_genesis_json(json->dump());
  if (!genesis) return Err{url + " sent an unreadable reply: " + genesis.error()};
  return std::move(*genesis);
}

// The first readable answer in list order; otherwise the last peer's error.
Result<ledger::Genesis, std::string> genesis_from_peers(const std::vector<std::string>& peers) {
  PeerClient client;
  std::string last_error;
  for (const std::string& peer : peers) {
    auto genesis = genesis_from_peer(client, peer);
    if (genesis) return genesis;
    last_error = genesis.error();
  }
  return Err{last_error};
}

Result<void, std::string> write_genesis(const fs::path& file, const ledger::Genesis& genesis) {
  auto written = write_file_durably(file, ledger::genesis_json(genesis), 0666, Existing::kReplace);
  if (!written) return Err{"cannot write " + file.string() + ": " + written.error()};
  return {};
}

// Far above any real genesis, low enough that a wrong path (a device, a
// huge file) fails at once instead of filling the memory.
constexpr std::size_t kGenesisFileLimit = std::size_t{16} << 20;

Result<std::string, ReadFailure> read_genesis_file(const fs::path& file) {
  return read_file_up_to(file, kGenesisFileLimit);
}

// Moves the old chain's files into previous-chain-{ms} and says where.
Result<void, std::string> set_old_chain_aside(const fs::path& folder) {
  const fs::path aside = folder / ("previous-chain-" + std::to_string(wall_clock_ms()));
  if (::mkdir(aside.c_str(), 0777) != 0) return Err{"cannot create " + aside.string() + ": " + system_error_text(errno)};
  for (const char* name : {"genesis.json", "blocks.bin", "wal.bin"}) {
    const fs::path from = folder / name;
    std::error_code ec;
    if (!fs::exists(from, ec)) continue;
    fs::rename(from, aside / name, ec);
    if (ec) return Err{"cannot set aside " + from.string() + ": " + error_text(ec)};
  }
  (void)sync_folder(aside.string());
  (void)sync_folder(folder.string());
  print_line("The network restarted from a new beginning. The old chain's files are in " + aside.string() + ".");
  return {};
}

// Steps 3 to 5: make genesis.json hold the chain this node must run.
Result<void, std::string> settle_genesis(const NodeOptions& options, const std::vector<std::string>& peers,
                                         const fs::path& genesis_file) {
  std::optional<ledger::Genesis> candidate;
  if (options.genesis_file) {
    const std::string given = options.genesis_file->string();
    auto text = read_genesis_file(given);
    if (!text) return Err{"cannot read " + given + ": " + text.error().text};
    auto parsed = ledger::parse_genesis_json(*text);
    if (!parsed) return Err{given + " is not a genesis file: " + parsed.error()};
    candidate = std::move(*parsed);
  } else if (options.follower) {
    PeerClient client;
    for (const std::string& peer : peers) {
      auto genesis = genesis_from_peer(client, peer);
      if (genesis) {
        candidate = std::move(*genesis);
        break;
      }
    }
  }

  std::error_code ec;
  const bool exists = fs::exists(genesis_file, ec);
  if (candidate) {
    if (auto text = read_genesis_file(genesis_file)) {
      auto current = ledger::parse_genesis_json(*text);
      if (current && *current == *candidate) return {};
    }
    if (exists) {
      if (auto aside = set_old_chain_aside(genesis_file.parent_path()); !aside) return aside;
    }
    return write_genesis(genesis_file, *candidate);
  }
  if (exists) return {};
  if (peers.empty()) return Err{std::string("this folder has no genesis.json and no peers to get one from")};
  auto fetched = genesis_from_peers(peers);
  if (!fetched) return Err{fetched.error()};
  return write_genesis(genesis_file, *fetched);
}

Result<std::optional<NodeKey>, std::string> load_faucet_key(const fs::path& folder, const ledger::Genesis& genesis) {
  auto seed = read_seed_file(folder / "faucet-secret.hex");
  if (!seed) return Err{seed.error()};
  if (!*seed) return std::optional<NodeKey>{};
  WipeOnExit wipe_seed(**seed);
  NodeKey key = NodeKey::from_seed(**seed);
  std::optional<crypto::Address> named;
  if (genesis.faucet_address) {
    if (auto parsed = crypto::parse_address(*genesis.faucet_address)) named = *parsed;
  }
  if (!named || *named != key.address) return Err{std::string("faucet-secret.hex does not match the faucet in genesis.json")};
  return std::optional<NodeKey>(std::move(key));
}

Result<NodeKey, std::string> load_validator_key(const fs::path& folder) {
  if (const char* env = std::getenv("L1_VALIDATOR_SECRET")) {
    std::optional<crypto::Seed> seed = parse_seed(env);
    if (!seed) return Err{std::string("L1_VALIDATOR_SECRET must hold 64 hex characters")};
    WipeOnExit wipe_seed(*seed);
    return NodeKey::from_seed(*seed);
  }
  const fs::path file = folder / "validator-secret.hex";
  auto stored = read_seed_file(file);
  if (!stored) return Err{stored.error()};
  if (*stored) {
    WipeOnExit wipe_seed(**stored);
    return NodeKey::from_seed(**stored);
  }
  crypto::Seed seed{};
  WipeOnExit wipe_seed(seed);
  if (auto failure = read_urandom(seed)) return Err{"cannot read random bytes: " + *failure};
  if (auto created = create_seed_file(file, seed); !created) return Err{created.error()};
  return NodeKey::from_seed(seed);
}

std::uint64_t genesis_supply_of(const ledger::Genesis& genesis, const std::vector<ledger::ValidatorRecord>& records) {
  std::uint64_t total = 0;
  for (const auto& [address, amount] : genesis.allocations) total += amount;
  for (const ledger::ValidatorRecord& record : records) total += record.stake;
  return total;
}

}  // namespace

std::vector<std::string> clean_peer_list(const std::vector<std::string>& entries) {
  std::vector<std::string> peers;
  for (const std::string& entry : entries) {
    std::string_view line = trim_unicode(entry);
    while (!line.empty() && line.back() == '/') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (!peers.empty() && peers.back() == line) continue;
    peers.emplace_back(line);
  }
  return peers;
}

std::vector<std::string> read_peer_list(const NodeOptions& options) {
  std::vector<std::string> entries = options.peers;
  if (auto text = read_text_file((options.data_folder / "peers.txt").string())) {
    std::string_view rest = *text;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      entries.emplace_back(rest.substr(0, end));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  return clean_peer_list(entries);
}

Result<std::unique_ptr<NodeState>, std::string> open_data_folder(const NodeOptions& options) {
  const fs::path& folder = options.data_folder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Err{"cannot create " + folder.string() + ": " + error_text(ec)};
  // Before any file of the folder is read, moved or written: a second node
  // must find the folder exactly as the running one keeps it.
  auto lock = FolderLock::take(folder);
  if (!lock) return Err{lock.error()};

  std::vector<std::string> peers = read_peer_list(options);
  const fs::path genesis_file = folder / "genesis.json";
  if (auto settled = settle_genesis(options, peers, genesis_file); !settled) return Err{settled.error()};

  auto text = read_genesis_file(genesis_file);
  if (!text) {
    if (text.error().too_large) return Err{"cannot read " + genesis_file.string() + ": " + text.error().text};
    return Err{text.error().text};
  }
  auto genesis = ledger::parse_genesis_json(*text);
  if (!genesis) return Err{genesis_file.string() + " is not a genesis file this version understands: " + genesis.error()};
  auto records = ledger::decode_genesis_validators(genesis->validators);
  if (!records) return Err{records.error()};
  auto built = ledger::build_genesis(*genesis);
  if (!built) return Err{built.error()};

  auto faucet = load_faucet_key(folder, *genesis);
  if (!faucet) return Err{faucet.error()};
  auto validator = load_validator_key(folder);
  if (!validator) return Err{validator.error()};

  auto votes = VoteLog::open(folder / "wal.bin");
  if (!votes) return Err{votes.error()};
  auto blocks = BlockLog::open(folder / "blocks.bin", folder, std::move(*lock));
  if (!blocks) return Err{blocks.error()};

  const std::uint64_t supply = genesis_supply_of(*genesis, *records);
  ledger::ChainTip genesis_tip(std::move(built->tree), built->params, genesis->chain_id, built->header);
  auto node = std::make_unique<NodeState>(std::move(*genesis), std::move(genesis_tip), std::move(*blocks),
                                          std::move(*votes), std::move(*validator), std::move(*faucet),
                                          std::move(peers));
  node->genesis_supply = supply;
  node->validator_changes.start(built->header, node->tip.state());

  if (auto replayed = replay_block_log(*node); !replayed) return Err{replayed.error()};
  auto resumed = node->vote_log.load(node->tip.height() + 1);
  if (!resumed) return Err{resumed.error()};
  resume_height(*node, std::move(*resumed), Clock::now());
  return node;
}

}  // namespace l1::node
