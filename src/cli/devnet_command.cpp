// The devnet benchmark: a throw-away one-validator chain in memory, full
// blocks of signed transfers built by one ledger and imported by another.
// With --out the chain goes to a data folder instead (devnet_folder.h).
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/devnet_folder.h"
#include "codec/hash.h"
#include "crypto/account_keys.h"
#include "ledger/blocks/block_apply.h"
#include "ledger/blocks/block_builder.h"
#include "ledger/genesis/genesis.h"
#include "ledger/records/tx_signing.h"
#include "ledger/state/chain_tip.h"
#include "util/hex.h"
#include "util/text.h"
#include "validators/vote.h"

namespace l1::cli {
namespace {

constexpr std::uint32_t kChainId = 1;
constexpr ledger::Amount kAccountBalance = 1'000'000'000;
constexpr ledger::Amount kMaxFee = 1'000'000;

// Elapsed wall time in seconds as a double, from the monotonic clock.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The shortest decimal text that reads back to the same double, without an
// exponent.
std::string shortest(double v) {
  // NaN and infinity are handled first. For example, a verify time of 0 makes the tx/s figure
  // infinite. Fixed format with no precision gives the shortest round-trip digits, and 400 bytes
  // hold the longest fixed-format double (around 309 integer digits).
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string one_decimal(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// Pads on the left to `width`. Longer text is kept whole, so a wide value shifts the later columns
// instead of being cut.
std::string right(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// Column widths match the header row printed before the loop, so the numbers line up under their
// names.
std::string row(const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                const std::string& e, const std::string& f, const std::string& g) {
  return right(a, 6) + " " + right(b, 7) + " " + right(c, 10) + " " + right(d, 9) + " " + right(e, 10) + " " +
         right(f, 10) + " " + right(g, 10);
}

// A tagged hash of the message, so the same tag and message give the same keys on every run.
crypto::Seed seed_of(codec::Tag tag, ByteSpan message) { return codec::hash(tag, message); }

}  // namespace

int devnet_command(const Arguments& args) {
  // Defaults for the four options, at the same index as their names. --new-accounts is only used
  // together with --out.
  std::uint64_t counts[4] = {4000, 5, 2000, 0};
  const char* names[4] = {"--accounts", "--blocks", "--txs", "--new-accounts"};
  for (int k = 0; k < 4; ++k) {
    if (auto v = args.value(names[k])) {
      ParsedNumber n = parse_unsigned(*v, UINT64_MAX);
      if (n.error) {
        print_error_line(std::string(names[k]) + " expects a number");
        return kExitUsage;
      }
      counts[k] = n.value;
    }
  }
  const std::uint64_t account_count = counts[0], blocks = counts[1], txs = counts[2];
  // Sender and recipient are chosen modulo the account count, so zero accounts with any transfers
  // would divide by zero.
  if (account_count == 0 && blocks > 0 && txs > 0) {
    print_error_line("error: transfers need at least one account (--accounts 0 with --txs above 0)");
    return 1;
  }
  const auto out = args.value("--out");
  if (!out && args.value("--new-accounts")) {
    print_error_line("--new-accounts needs --out");
    return kExitUsage;
  }
  // With --out, the whole run is handed to the folder writer and nothing below is executed.
  if (out) return write_devnet_folder(DevnetFolderPlan{std::string(*out), account_count, blocks, txs, counts[3]});

  print_line("Generating " + std::to_string(account_count) + " ML-DSA-65 accounts...");
  std::vector<crypto::AccountKeys> accounts(account_count);
  // Account i is seeded from its index as 8 little-endian bytes, for example 1 becomes 01 00 00 00
  // 00 00 00 00. Each task writes only its own slot.
  tbb::parallel_for(std::uint64_t{0}, account_count, [&](std::uint64_t i) {
    std::uint8_t le[8];
    for (int b = 0; b < 8; ++b) le[b] = static_cast<std::uint8_t>(i >> (8 * b));
    accounts[i] = crypto::account_keys(seed_of(codec::Tag::kDevnetSeed, ByteSpan(le, 8)), false);
  });
  // The authority's seed uses its own tag and an empty message, so it cannot equal any account's
  // seed.
  const crypto::AccountKeys authority = crypto::account_keys(seed_of(codec::Tag::kDevnetAuthority, {}), false);

  ledger::Genesis genesis;
  genesis.chain_id = kChainId;
  ledger::ValidatorRecord validator;
  validator.key = authority.policy;
  validator.stake = 1;
  validator.owner = authority.address;
  genesis.validators = ledger::encode_genesis_validators({validator});
  // Maps each address back to its index, so nonces can be advanced from the bodies a block
  // actually included.
  std::unordered_map<crypto::Address, std::size_t, Hash32Hasher> index_of;
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    genesis.allocations.emplace_back(to_hex(accounts[i].address), kAccountBalance);
    index_of.emplace(accounts[i].address, i);
  }
  auto built = ledger::build_genesis(genesis);
  if (!built) {
    print_error_line("error: " + built.error());
    return 1;
  }
  // The proposer is built from built->tree before the next line moves that tree away, so these two
  // lines must keep their order.
  ledger::ChainTip proposer(built->tree, built->params, kChainId, built->header);
  ledger::ChainTip validator_ledger(std::move(built->tree), built->params, kChainId, built->header);
  std::vector<std::uint64_t> next_nonce(account_count, 0);

  print_line(row("block", "txs", "bytes", "bytes/tx", "build ms", "verify ms", "verify tps"));
  validators::Commit last_commit;
  std::uint64_t total_txs = 0, total_bytes = 0;
  double total_verify = 0;
  for (std::uint64_t b = 1; b <= blocks; ++b) {
    std::vector<ledger::Transaction> transfers(txs);
    tbb::parallel_for(std::uint64_t{0}, txs, [&](std::uint64_t i) {
      // Example with 4000 accounts, block 1, i = 0: sender 7919 mod 4000 = 3919, recipient 3920.
      // With a single account, sender and recipient are the same.
      const std::uint64_t s = (b * 7919 + i) % account_count;
      const std::uint64_t to = (s + (i % 97) + 1) % account_count;
      ledger::TxBody body;
      body.chain_id = kChainId;
      body.from = accounts[s].address;
      // next_nonce changes only after a block imports. An account's first transfer, at nonce 0,
      // reveals its policy and later ones do not.
      body.nonce = next_nonce[s];
      body.max_fee = kMaxFee;
      body.action = ledger::Transfer{accounts[to].address, (i % 1000) + 1};
      transfers[i] = ledger::sign_transaction(std::move(body), accounts[s],
                                              next_nonce[s] == 0 ? ledger::RevealPolicy::kYes : ledger::RevealPolicy::kNo);
    });
    std::vector<ledger::Candidate> candidates(txs);
    // Candidates point into `transfers`, which must stay alive until build_block and import are
    // done with this block.
    for (std::uint64_t i = 0; i < txs; ++i) candidates[i].tx = &transfers[i];

    auto build_start = std::chrono::steady_clock::now();
    ledger::BuiltBlock block =
        ledger::build_block(proposer, candidates, {}, last_commit, b * 1000, authority.address);
    const double build_seconds = seconds_since(build_start);

    const Hash32 block_hash = block.block.hash();
    // The sole validator signs a precommit for this block at round 0. Its signatures form the
    // block's commit as validator index 0.
    validators::Vote precommit = validators::sign_vote(kChainId, validators::VoteStep::kPrecommit, b, 0, block_hash,
                                                       0, authority.keypairs, authority.policy);
    validators::Commit commit;
    commit.signatures.push_back(validators::CommitSig{0, std::move(precommit.signatures)});

    // The proposer imports its own block so its state moves ahead for building the next one.
    if (auto r = ledger::import_block(proposer, block.block, commit); !r) {
      print_error_line("proposer applies its own block: " + r.error().text());
      return 1;
    }
    for (const ledger::TxBody& body : block.block.bodies) next_nonce[index_of.at(body.from)] = body.nonce + 1;
    // The block's size in bytes, for the bytes and bytes/tx columns.
    const std::uint64_t bytes = codec::encoded_size(block.block);

    // Only the second ledger's import is timed, and it is the basis of the verify columns and the
    // final tx/s figure.
    auto verify_start = std::chrono::steady_clock::now();
    auto imported = ledger::import_block(validator_ledger, block.block, commit);
    const double verify_seconds = seconds_since(verify_start);
    if (!imported) {
      print_error_line("validator rejected an honest block: " + imported.error().text());
      return 1;
    }
    // Both ledgers must reach the same state root after every block, or the run stops with status
    // 1.
    if (proposer.state().root() != validator_ledger.state().root()) {
      print_error_line("state roots differ: " + to_hex(proposer.state().root()) + " != " +
                       to_hex(validator_ledger.state().root()));
      return 1;
    }

    const std::uint64_t n = block.block.bodies.size();
    // Dividing by at least 1 keeps an empty block from dividing by zero in bytes/tx.
    print_line(row(std::to_string(b), std::to_string(n), std::to_string(bytes),
                   std::to_string(bytes / std::max<std::uint64_t>(n, 1)), one_decimal(build_seconds * 1000),
                   one_decimal(verify_seconds * 1000), shortest(static_cast<double>(n) / verify_seconds)));
    total_txs += n;
    total_bytes += bytes;
    total_verify += verify_seconds;
    // This commit is passed into the next block's build.
    last_commit = std::move(commit);
  }

  print_line("");
  print_line("state root   " + to_hex(validator_ledger.state().root()));
  print_line("transactions " + std::to_string(total_txs) + " in " + std::to_string(blocks) + " blocks, " +
             std::to_string(total_bytes / std::max<std::uint64_t>(total_txs, 1)) + " bytes each on average");
  // Throughput over all blocks is total transfers divided by total import time, not an average of
  // each block's rate.
  print_line("validation   " + shortest(static_cast<double>(total_txs) / total_verify) + " tx/s on " +
             std::to_string(tbb::this_task_arena::max_concurrency()) +
             " threads (signature check + state update, no networking)");
  return 0;
}

}  // namespace l1::cli
