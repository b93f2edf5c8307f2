/*
 * Creates a new network on disk from command-line options. The options are parsed and checked
 * first. Random seeds are then drawn for every validator and for a founder, whose address owns
 * every validator and receives whatever supply the stakes leave. Each validator gets a nodeN
 * folder holding the shared genesis.json, its own secret and a peers.txt listing the others, and
 * the founder seed is written last.
 */
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "cli/commands.h"
#include "cli/console.h"
#include "util/file_io.h"
#include "crypto/account_keys.h"
#include "ledger/genesis/genesis.h"
#include "ledger/records/amount.h"
#include "util/hex.h"
#include "util/secret.h"
#include "util/text.h"

namespace l1::cli {
namespace {

// In ledger units, not coins: it is compared with stakes after they have been multiplied by
// kUnitsPerCoin.
constexpr std::uint64_t kMinStake = 10'000'000'000;
constexpr std::uint64_t kUnitsPerCoin = ledger::kUnitsPerCoin;

// Keeps every piece, empty ones included: "a,,b" gives {"a", "", "b"}, and an empty text gives one
// empty piece.
std::vector<std::string> split_commas(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(',', start);
    out.emplace_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

std::string clean_address(std::string_view piece) {
  std::string_view t = trim_unicode(piece);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  return std::string(t);
}

// Whole coins of an amount text (the fraction is dropped).
Result<std::uint64_t, std::string> whole_coins(std::string_view text) {
  auto units = ledger::parse_amount(text);
  if (!units) return Err{std::string(ledger::amount_error_text(units.error()))};
  // Integer division drops the fraction, so 2.5 coins gives 2.
  return *units / kUnitsPerCoin;
}

// lstat does not follow links, so even a dangling symlink at the path counts as existing.
bool path_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Bad option syntax: the message is printed as given and the usage exit status is returned,
// whereas fail prefixes "error: " and returns 1.
int stop(const std::string& message) {
  print_error_line(message);
  return kExitUsage;
}

int fail(const std::string& message) {
  print_error_line("error: " + message);
  return 1;
}

}  // namespace

int new_network_command(const Arguments& args) {
  // Options, in the order that decides which bad one is reported.
  const std::string out(args.value("--out").value_or("network"));
  std::uint64_t validator_count = 4;
  if (auto v = args.value("--validators")) {
    ParsedNumber n = parse_unsigned(*v, UINT64_MAX);
    if (n.error) return stop("--validators expects a number");
    validator_count = n.value;
  }
  std::vector<std::string> addresses;
  if (auto v = args.value("--addresses")) {
    // With --addresses there is one validator per piece, empty pieces included, and --validators
    // plays no further part.
    for (const std::string& piece : split_commas(*v)) addresses.push_back(clean_address(piece));
  } else {
    // More than the chain allows would only exhaust memory here; the count
    // check below refuses it with the other validator-count errors.
    for (std::uint64_t i = 1; i <= validator_count && i <= validators::kMaxValidators + 1; ++i) addresses.push_back("http://localhost:" + std::to_string(8100 + i));
  }
  ledger::Rules rules;
  rules.min_stake = kMinStake;
  rules.double_sign_slash_percent = 5;
  rules.max_block_txs = 2000;
  if (auto v = args.value("--unbonding-days")) {
    // Only a finite value can be written into the genesis file.
    ParsedFloat days = parse_float(*v);
    if (days.error) return stop("--unbonding-days expects a number: " + std::string(float_error_text(*days.error)));
    rules.unbonding_days = days.value;
  }
  if (auto v = args.value("--max-missed-blocks")) {
    // Capped at UINT32_MAX so that the narrowing cast below keeps the value.
    ParsedNumber n = parse_unsigned(*v, UINT32_MAX);
    if (n.error) return stop("--max-missed-blocks expects a number: " + std::string(number_error_text(*n.error)));
    rules.max_missed_blocks = static_cast<std::uint32_t>(n.value);
  }
  const std::string name(args.value("--name").value_or("L1"));
  const std::string ticker(args.value("--ticker").value_or("L1"));
  auto supply_coins = whole_coins(args.value("--supply").value_or("1000000000"));
  if (!supply_coins) {
    print_error_line("error: --supply: " + supply_coins.error());
    return kExitUsage;
  }
  std::vector<std::uint64_t> stake_coins;
  // Either one amount for every validator or a comma list with one per validator; each is cut to
  // whole coins.
  for (const std::string& piece : split_commas(args.value("--stake").value_or("1000000"))) {
    auto coins = whole_coins(piece);
    if (!coins) return stop("--stake expects coin amounts: " + coins.error());
    stake_coins.push_back(*coins);
  }

  // Checks; nothing is written before they all pass.
  if (path_exists(out)) return fail(out + " already exists; choose a new folder or remove it first");
  // The validator count comes from the address list, whichever way that list was built.
  const std::size_t n = addresses.size();
  if (stake_coins.size() != 1 && stake_coins.size() != n) {
    return fail("give one stake for all validators, or one per validator");
  }
  if (n > validators::kMaxValidators) return fail("a network has at most 256 validators");
  std::vector<std::uint64_t> stakes;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t coins = stake_coins.size() == 1 ? stake_coins[0] : stake_coins[i];
    // coins * kUnitsPerCoin fits in 64 bits exactly when coins is at most UINT64_MAX /
    // kUnitsPerCoin, so the check needs no wider type.
    if (coins > UINT64_MAX / kUnitsPerCoin) return fail("that many coins does not fit");
    stakes.push_back(coins * kUnitsPerCoin);
  }
  if (*supply_coins > UINT64_MAX / kUnitsPerCoin) return fail("that many coins does not fit");
  const std::uint64_t supply = *supply_coins * kUnitsPerCoin;
  // Starting from n > 0 makes an empty list fail, and each stake must then reach min_stake.
  bool stakes_ok = n > 0;
  for (std::uint64_t s : stakes) stakes_ok = stakes_ok && s >= rules.min_stake;
  if (!stakes_ok) return fail("there must be at least one validator, each staking at least the minimum");
  // The founder's share is the supply minus every stake, checked before each subtraction so it
  // never wraps; a supply of 1000 with stakes of 300 and 300 leaves 400.
  std::uint64_t founder_allocation = supply;
  for (std::uint64_t s : stakes) {
    if (s > founder_allocation) return fail("the supply is smaller than the validators' stakes");
    founder_allocation -= s;
  }

  // Secrets, in order: validator seeds, the founder seed, the chain id bytes.
  std::vector<crypto::Seed> seeds(n);
  crypto::Seed founder_seed{};
  std::array<std::uint8_t, 32> chain_bytes{};
  // Its destructor runs on every return from here on, failures included, wiping all validator
  // seeds and the founder seed.
  struct Wipe {
    std::vector<crypto::Seed>& seeds;
    crypto::Seed& founder;
    ~Wipe() {
      if (!seeds.empty()) wipe(seeds.data(), seeds.size() * sizeof(crypto::Seed));
      wipe(founder.data(), founder.size());
    }
  } wipe_secrets{seeds, founder_seed};
  for (crypto::Seed& seed : seeds) {
    if (auto e = read_urandom(seed)) return fail("cannot read random bytes: " + *e);
  }
  if (auto e = read_urandom(founder_seed)) return fail("cannot read random bytes: " + *e);
  // The founder address always comes from non-hybrid keys.
  const crypto::Address founder = crypto::account_keys(founder_seed, false).address;

  std::vector<ledger::ValidatorRecord> records;
  for (std::size_t i = 0; i < n; ++i) {
    ledger::ValidatorRecord r;
    // Each validator's key is a single ML-DSA-65 key derived from its own seed, and the founder
    // owns every validator.
    r.key = crypto::AuthPolicy::single(crypto::Keypair::from_seed(crypto::SchemeId::kMlDsa65, seeds[i]).public_key());
    r.stake = stakes[i];
    r.owner = founder;
    records.push_back(std::move(r));
  }
  if (auto e = read_urandom(chain_bytes)) return fail("cannot read random bytes: " + *e);

  ledger::Genesis genesis;
  genesis.name = name;
  genesis.ticker = ticker;
  // The chain id is the first four random bytes read little-endian; the OR keeps bit 28 set
  // whatever they are, so the id is at least 0x10000000.
  genesis.chain_id = (static_cast<std::uint32_t>(chain_bytes[0]) | static_cast<std::uint32_t>(chain_bytes[1]) << 8 |
                      static_cast<std::uint32_t>(chain_bytes[2]) << 16 |
                      static_cast<std::uint32_t>(chain_bytes[3]) << 24) |
                     0x10000000u;
  genesis.rules = rules;
  genesis.validators = ledger::encode_genesis_validators(records);
  // The founder is the only funded account in the genesis.
  genesis.allocations.emplace_back(to_hex(founder), founder_allocation);
  const std::string genesis_text = ledger::genesis_json(genesis);

  // Writes folders node1 to nodeN; a failure stops at once, and folders already written stay on
  // disk.
  for (std::size_t i = 0; i < n; ++i) {
    const std::string dir = out + "/node" + std::to_string(i + 1);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail("cannot create " + dir + ": " + ec.message());
    const std::string genesis_path = dir + "/genesis.json";
    if (auto r = write_file(genesis_path, genesis_text); !r) return fail("cannot write " + genesis_path + ": " + r.error());
    const std::string secret_path = dir + "/validator-secret.hex";
    std::string secret_hex = to_hex(seeds[i]);
    // The hex secret is wiped whether or not the write succeeded, and the result is checked only
    // afterwards.
    auto written = write_secret_file(secret_path, secret_hex);
    wipe(secret_hex.data(), secret_hex.size());
    if (!written) return fail("cannot write " + secret_path + ": " + written.error());
    // peers.txt lists every other validator's address; with a single validator it holds only the
    // header and an empty line.
    std::string peers = "# Addresses of other nodes to connect to, one per line.\n";
    for (std::size_t j = 0; j < n; ++j) {
      if (j != i) peers += addresses[j] + "\n";
    }
    if (n == 1) peers += "\n";
    const std::string peers_path = dir + "/peers.txt";
    if (auto r = write_file(peers_path, peers); !r) return fail("cannot write " + peers_path + ": " + r.error());
  }
  // The founder seed goes into the top folder, after every node folder has been written.
  const std::string founder_path = out + "/founder-seed.txt";
  std::string founder_hex = to_hex(founder_seed);
  auto written = write_secret_file(founder_path, founder_hex);
  wipe(founder_hex.data(), founder_hex.size());
  if (!written) return fail("cannot write " + founder_path + ": " + written.error());

  print_line("Created " + name + " (" + ticker + ") with " + std::to_string(n) + " validator folders in " + out + ":");
  for (std::size_t i = 0; i < n; ++i) {
    print_line("  node" + std::to_string(i + 1) + "  expected at " + addresses[i]);
  }
  print_line("Each folder runs with: l1-node run --data <folder> --port <port>");
  return 0;
}

}  // namespace l1::cli
