/*
 * Builds a node's state from its data folder in a fixed order. It takes the folder lock, gathers
 * peers and settles genesis.json from a given file, a follower's peers or, when missing, any peer.
 * It then loads the keys, opens the vote and block logs, and syncs a peer's state into a folder
 * that holds nothing yet. Finally it installs the newest checkpoint that checks out, replays the
 * blocks after it and resumes from the vote log at the next height. When a new genesis replaces
 * the old one, the old chain's files are moved into a folder named after the time rather than
 * deleted.
 */
#include "node/startup.h"

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <sys/stat.h>
#include <utility>

#include "codec/encoding.h"
#include "crypto/auth_policy.h"
#include "ledger/genesis/genesis.h"
#include "node/chain_store.h"
#include "node/checkpoint.h"
#include "node/state_sync.h"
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
  // The path is appended to the peer as given, which is why clean_peer_list strips trailing
  // slashes.
  const std::string url = peer + "/api/genesis";
  auto json = client.fetch_json(url);
  if (!json) return Err{json.error()};
  // The reply is serialised again and parsed as genesis text, so peer replies and files on disk
  // pass through the same parser.
  auto genesis = ledger::parse_genesis_json(json->dump());
  if (!genesis) return Err{url + " sent an unreadable reply: " + genesis.error()};
  return std::move(*genesis);
}

// The first readable answer in list order; otherwise the last peer's error.
Result<ledger::Genesis, std::string> genesis_from_peers(const std::vector<std::string>& peers) {
  PeerClient client;
  std::string last_error;
  // Each failure overwrites last_error, so only the last peer's error reaches the user. With no
  // peers the text is empty, which settle_genesis avoids by checking for an empty list first.
  for (const std::string& peer : peers) {
    auto genesis = genesis_from_peer(client, peer);
    if (genesis) return genesis;
    last_error = genesis.error();
  }
  return Err{last_error};
}

Result<void, std::string> write_genesis(const fs::path& file, const ledger::Genesis& genesis) {
  // kReplace is needed because this also writes over a genesis.json whose chain has just been set
  // aside, or over one that is missing but was expected.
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
  // The millisecond clock gives each set-aside folder its own name. If mkdir finds the name taken,
  // it fails and start-up stops rather than mixing two old chains.
  const fs::path aside = folder / ("previous-chain-" + std::to_string(wall_clock_ms()));
  if (::mkdir(aside.c_str(), 0777) != 0) return Err{"cannot create " + aside.string() + ": " + system_error_text(errno)};
  // Only these three files move. Any other file of the folder stays where it is.
  for (const char* name : {"genesis.json", "blocks.bin", "wal.bin"}) {
    const fs::path from = folder / name;
    std::error_code ec;
    // A file that is absent, or whose existence cannot be checked, is skipped, so a partly created
    // folder can still be set aside.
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
  // An explicit genesis file takes precedence over the peers. When neither source yields a
  // genesis, the code below keeps the existing file or fetches one.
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
    // An identical genesis on disk means nothing changes. An unreadable or different file leads to
    // setting the old chain aside and writing the candidate. For example, a follower whose peers
    // restarted from a new genesis moves its old blocks away here.
    if (auto text = read_genesis_file(genesis_file)) {
      auto current = ledger::parse_genesis_json(*text);
      if (current && *current == *candidate) return {};
    }
    // exists was taken before any read, so a genesis.json that exists but cannot be read or parsed
    // is still set aside rather than overwritten in place.
    if (exists) {
      if (auto aside = set_old_chain_aside(genesis_file.parent_path()); !aside) return aside;
    }
    return write_genesis(genesis_file, *candidate);
  }
  // Without a candidate, an existing genesis.json is kept unread here. open_data_folder reads and
  // checks it next.
  if (exists) return {};
  if (peers.empty()) return Err{std::string("this folder has no genesis.json and no peers to get one from")};
  auto fetched = genesis_from_peers(peers);
  if (!fetched) return Err{fetched.error()};
  return write_genesis(genesis_file, *fetched);
}

Result<std::optional<NodeKey>, std::string> load_faucet_key(const fs::path& folder, const ledger::Genesis& genesis) {
  auto seed = read_seed_file(folder / "faucet-secret.hex");
  if (!seed) return Err{seed.error()};
  // An empty seed result means the node has no faucet key, which is not an error.
  if (!*seed) return std::optional<NodeKey>{};
  WipeOnExit wipe_seed(**seed);
  NodeKey key = NodeKey::from_seed(**seed);
  std::optional<crypto::Address> named;
  if (genesis.faucet_address) {
    if (auto parsed = crypto::parse_address(*genesis.faucet_address)) named = *parsed;
  }
  // This also fails when genesis names no faucet or names an address that does not parse, since
  // named then stays empty.
  if (!named || *named != key.address) return Err{std::string("faucet-secret.hex does not match the faucet in genesis.json")};
  return std::optional<NodeKey>(std::move(key));
}

Result<NodeKey, std::string> load_validator_key(const fs::path& folder) {
  // The environment variable takes precedence over the file. When it is set but malformed,
  // start-up stops rather than falling back to the file.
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
  // When no secret exists, a new random seed is stored in validator-secret.hex so that later
  // starts use the same key.
  crypto::Seed seed{};
  WipeOnExit wipe_seed(seed);
  if (auto failure = read_urandom(seed)) return Err{"cannot read random bytes: " + *failure};
  if (auto created = create_seed_file(file, seed); !created) return Err{created.error()};
  return NodeKey::from_seed(seed);
}

std::uint64_t genesis_supply_of(const ledger::Genesis& genesis, const std::vector<ledger::ValidatorRecord>& records) {
  std::uint64_t total = 0;
  // The supply is every allocation plus every validator's stake: for example, allocations 100 and
  // 50 with one stake of 25 give 175.
  for (const auto& [address, amount] : genesis.allocations) total += amount;
  for (const ledger::ValidatorRecord& record : records) total += record.stake;
  return total;
}


// What a checkpoint says of the index's lengths; a head that says nothing
// readable starts the index at zero.
IndexBase decode_index_lengths(const Bytes& bytes) {
  auto decoded = codec::decode<IndexBase>(bytes);
  // Undecodable lengths give a default IndexBase, so the index starts from nothing instead of
  // start-up failing.
  return decoded ? *decoded : IndexBase{};
}

bool is_empty_file(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  // A file that is missing or cannot be sized counts as empty, so a folder without blocks.bin
  // still qualifies for state sync.
  return ec || size == 0;
}

std::string seconds_text(Clock::duration elapsed) {
  char text[32];
  // For example, 1.26 seconds prints as "1.3".
  std::snprintf(text, sizeof text, "%.1f", std::chrono::duration<double>(elapsed).count());
  return text;
}

std::string megabytes(std::uint64_t bytes) {
  char text[32];
  // Decimal megabytes: 2,500,000 bytes print as "2.5".
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
  return text;
}

void ignore_checkpoint(const fs::path& file, const std::string& reason) {
  print_line("Checkpoint " + file.string() + " is ignored: " + reason + ".");
}

// Installs a checked checkpoint as the node's state, with the index up to
// its height.
void install_checkpoint(NodeState& node, LoadedCheckpoint checkpoint, ChainIndex index, const ledger::Params& params) {
  CheckpointHead& head = checkpoint.head;
  // head.deciding_set is read for the tip here before it is moved into tip_commit below, so these
  // lines must keep their order.
  node.tip = ledger::ChainTip(std::move(checkpoint.state), params, head.header, head.deciding_set);
  node.index = std::move(index);
  node.validator_changes.restore(std::move(head.changes));
  node.tip_commit = TipCommit{std::move(head.commit), head.header, std::move(head.deciding_set)};
  node.checkpoints.set_newest(head.height());
}

// Loads the newest checkpoint that checks out against the block log (or the
// state just synced) and answers its height: 0 when none is used and every
// block is replayed. A node that synced its state holds no blocks below it,
// so for such a node a missing or damaged synced state stops start-up.
Result<std::uint64_t, std::string> load_newest_checkpoint(NodeState& node, const NodeOptions& options,
                                                          const Hash32& genesis_hash, const ledger::Params& params,
                                                          std::optional<SyncedState> synced) {
  const fs::path& folder = options.data_folder;
  const fs::path index_file = folder / "index.bin";
  const fs::path base_file = folder / kSyncedBaseFile;
  // base is the lowest height the node's state can start from: the synced state's height, or 0 for
  // a node that replays from genesis.
  std::uint64_t base = 0;
  std::error_code ec;
  if (synced) {
    base = synced->checkpoint.head.height();
  } else if (fs::exists(base_file, ec)) {
    auto head = read_checkpoint_head(base_file);
    if (!head) return Err{"cannot use " + base_file.string() + ", the state this node synced: " + head.error()};
    base = head->height();
  }
  // The base is set before the scan so that the log's heights are counted from it.
  node.block_log.set_base(base);
  if (auto scanned = node.block_log.scan(); !scanned) return Err{scanned.error()};
  // For example, if base is 0 but blocks.bin's first record is block 5001, the synced base file
  // that explained the gap has been deleted.
  if (base == 0 && node.block_log.height() > 0) {
    // A log that starts higher belongs to a synced state that is gone.
    auto first = node.block_log.read(1);
    if (first) {
      auto decided = codec::decode<ledger::DecidedBlock>(*first);
      if (decided && decided->block.header.height > 1) {
        return Err{"blocks.bin starts at block " + std::to_string(decided->block.header.height) + " but " +
                   base_file.string() + ", the state this node synced, is gone: move the data folder aside and start again"};
      }
    }
  }

  if (synced) {
    // A freshly synced state has already passed the download checks and load_checkpoint. It gets a
    // new index built from its recorded lengths.
    auto index = ChainIndex::create(index_file, decode_index_lengths(synced->checkpoint.head.index_lengths));
    if (!index) return Err{index.error()};
    print_line("Loaded the synced state at block " + std::to_string(base) + ".");
    node.checkpoints.offer_file(synced->file);
    install_checkpoint(node, std::move(synced->checkpoint), std::move(*index), params);
    return base;
  }

  std::vector<std::pair<std::uint64_t, fs::path>> candidates;
  // The first candidate that passes every check is used. With replay_all, only a checkpoint at the
  // base survives, so a node with base 0 has no candidates and replays every block, while a synced
  // node still needs its base.
  if (!options.replay_all || base > 0) candidates = list_checkpoints(folder / kCheckpointFolder);
  if (options.replay_all) std::erase_if(candidates, [&](const auto& c) { return c.first != base; });
  // The synced base file is added last as the fallback for a synced node.
  if (base > 0) candidates.emplace_back(base, base_file);
  for (const auto& [height, file] : candidates) {
    // A checkpoint below the base is skipped because the blocks between it and the base do not
    // exist here.
    if (height < base) continue;
    const auto start = Clock::now();
    // A checkpoint above the log's height describes blocks this log does not hold.
    if (height > node.block_log.height()) {
      ignore_checkpoint(file, "it is ahead of the block log (block " + std::to_string(node.block_log.height()) + ")");
      continue;
    }
    auto loaded = load_checkpoint(file, genesis_hash);
    if (!loaded) {
      ignore_checkpoint(file, loaded.error());
      continue;
    }
    // Only checkpoints above the base are compared with the block recorded at their height. The
    // base checkpoint is not compared with any record.
    if (height > base) {
      auto record = node.block_log.read(height);
      std::optional<ledger::DecidedBlock> decided;
      if (record) {
        if (auto decoded = codec::decode<ledger::DecidedBlock>(*record)) decided = std::move(*decoded);
      }
      if (!decided || decided->block.header != loaded->head.header) {
        ignore_checkpoint(file, "it does not match block " + std::to_string(height) + " of the block log");
        continue;
      }
    }
    // The index must end exactly at the lengths the checkpoint recorded, compared as encoded
    // bytes. Otherwise the index and the state would describe different heights.
    auto index = ChainIndex::open(index_file, height);
    if (index && codec::encode(index->lengths(), "encode index lengths") != loaded->head.index_lengths) {
      index = Err{std::string("it does not end where the checkpoint says")};
    }
    // The synced state: no index below it, so one can start over there.
    if (!index && height == base) index = ChainIndex::create(index_file, decode_index_lengths(loaded->head.index_lengths));
    if (!index) {
      ignore_checkpoint(file, "the explorer index is not usable: " + index.error());
      continue;
    }
    print_line("Loaded the checkpoint at block " + std::to_string(height) + " (" + megabytes(loaded->file_bytes) +
               " MB, " + megabytes(loaded->head.entry_bytes) + " MB of state in " +
               std::to_string(loaded->head.entry_count) + " entries) in " + seconds_text(Clock::now() - start) +
               " s.");
    node.checkpoints.offer_file(file);
    install_checkpoint(node, std::move(*loaded), std::move(*index), params);
    return height;
  }
  // Reaching this line with a base means no checkpoint worked. Replaying from genesis is
  // impossible because the blocks below the base are absent.
  if (base > 0) {
    return Err{"cannot use " + base_file.string() +
               ", the state this node synced (it holds no earlier blocks): move the data folder aside and start again"};
  }
  // No checkpoint is used: the tip stays at genesis, the index starts empty, and 0 tells the
  // caller to replay the whole log.
  auto index = ChainIndex::create(index_file, {});
  if (!index) return Err{index.error()};
  node.index = std::move(*index);
  return 0;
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
  // A peers.txt that cannot be read adds nothing. A final line without a newline is still added.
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
  // When the lock cannot be taken, nothing in the folder has been touched yet.
  if (!lock) return Err{lock.error()};

  std::vector<std::string> peers = read_peer_list(options);
  const fs::path genesis_file = folder / "genesis.json";
  if (auto settled = settle_genesis(options, peers, genesis_file); !settled) return Err{settled.error()};

  // The file is read again even right after settle_genesis wrote it, so every path checks the same
  // bytes on disk.
  auto text = read_genesis_file(genesis_file);
  if (!text) {
    // Only the too-large failure gets the path prefix. Other read failures keep their own text.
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
  // The folder lock moves into the block log and stays held for as long as the log lives.
  auto blocks = BlockLog::open(folder / "blocks.bin", folder, std::move(*lock));
  if (!blocks) return Err{blocks.error()};

  // A node that has nothing yet may sync a peer's state instead of every block.
  std::optional<SyncedState> synced;
  // State sync is tried only when full_sync is off, peers exist and the folder holds no blocks, no
  // synced base and no checkpoints. If sync yields nothing, the node replays from genesis.
  if (!options.full_sync && !peers.empty() && blocks->end() == 0 && is_empty_file(folder / "blocks.bin") &&
      !fs::exists(folder / kSyncedBaseFile, ec) && list_checkpoints(folder / kCheckpointFolder).empty()) {
    synced = sync_state(peers, *built, folder);
  }

  // The supply, hash and params are taken out before genesis and built->tree are moved away below.
  const std::uint64_t supply = genesis_supply_of(*genesis, *records);
  const Hash32 genesis_hash = built->hash;
  const ledger::Params params = built->params;
  ledger::ChainTip genesis_tip(std::move(built->tree), built->params, genesis->chain_id, built->header);
  auto node = std::make_unique<NodeState>(std::move(*genesis), std::move(genesis_tip), std::move(*blocks),
                                          std::move(*votes), std::move(*validator), std::move(*faucet),
                                          std::move(peers));
  node->genesis_supply = supply;
  // The validator changes start from genesis. An installed checkpoint later replaces them with its
  // own list.
  node->validator_changes.start(built->header, node->tip.state());
  node->checkpoints.configure(folder / kCheckpointFolder, options.checkpoint_every);

  auto loaded = load_newest_checkpoint(*node, options, genesis_hash, params, std::move(synced));
  if (!loaded) return Err{loaded.error()};
  const std::uint64_t after = *loaded;
  const auto replay_start = Clock::now();
  // Replay runs from the height after the loaded checkpoint to the end of the block log.
  if (auto replayed = replay_block_log(*node, after); !replayed) return Err{replayed.error()};
  if (after > 0) {
    print_line("Replayed " + std::to_string(node->tip.height() - after) + " blocks after the checkpoint in " +
               seconds_text(Clock::now() - replay_start) + " s.");
  }
  // Votes are resumed only for the height after the replayed tip, the one still being decided.
  auto resumed = node->vote_log.load(node->tip.height() + 1);
  if (!resumed) return Err{resumed.error()};
  resume_height(*node, std::move(*resumed), Clock::now());
  // A checkpoint can be written at once if the replayed height has made one due.
  checkpoint_if_due(*node);
  return node;
}

}  // namespace l1::node
