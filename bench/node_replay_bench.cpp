// Start-up replay of a block log of full blocks (up to 2,000 transfers,
// as many as 4 MiB holds), against importing the same blocks straight into a tip:
// the validation rate the devnet command measures. The ratio of the two is
// what start-up costs on top of validation; installing the blocks into the
// chain index alone shows that part of it.
#include <benchmark/benchmark.h>
#include <tbb/parallel_for.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unistd.h>
#include <vector>

#include "codec/encoding.h"
#include "crypto/account_keys.h"
#include "ledger/blocks/block_apply.h"
#include "ledger/blocks/block_builder.h"
#include "ledger/genesis/genesis.h"
#include "ledger/staking/registry.h"
#include "ledger/records/tx_signing.h"
#include "node/chain_index.h"
#include "node/node_key.h"
#include "node/startup.h"
#include "util/hex.h"
#include "validators/vote.h"

namespace l1::node {
namespace {

namespace fs = std::filesystem;

// With 4,000 senders and 2,000 transfers per block, block 1 draws senders 0 to 1,999 and block 2
// draws 2,000 to 3,999, and then the pattern repeats. So over 8 blocks each account is asked to
// send once in every second block, four times in all.
constexpr std::size_t kAccounts = 4'000;
constexpr std::size_t kBlocks = 8;
constexpr std::size_t kTxsPerBlock = 2'000;

// Aborts the whole process instead of returning, so a failed setup step or a failed check ends the
// run. It is a plain if, so it works in every build type.
void require(bool ok) {
  if (!ok) std::abort();
}

// Writes n into bytes 0 to 3, least significant byte first, and kind into byte 31, leaving the
// rest zero. For example, n = 258 with kind 0x11 gives seed[0] = 2, seed[1] = 1 and seed[31] =
// 0x11. Distinct (n, kind) pairs therefore give distinct seeds.
crypto::Seed seed_of(std::uint32_t n, std::uint8_t kind) {
  crypto::Seed seed{};
  for (std::size_t i = 0; i < 4; ++i) seed[i] = static_cast<std::uint8_t>(n >> (8 * i));
  seed[31] = kind;
  return seed;
}

// Built once and shared by all three benchmarks: the genesis, the decided blocks kept in memory,
// and a data folder holding the same chain on disk.
struct Chain {
  fs::path folder;
  ledger::Genesis genesis;
  std::vector<ledger::DecidedBlock> blocks;
  std::size_t tx_total = 0;

  Chain() {
    // The process id in the name keeps runs in separate processes apart. The folder is removed
    // first, so files left by an earlier run with the same pid cannot leak into the replay.
    folder = fs::temp_directory_path() / ("l1-replay-bench-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const crypto::Seed validator_seed = seed_of(0, 0x77);
    const NodeKey validator = NodeKey::from_seed(validator_seed);

    std::vector<crypto::AccountKeys> accounts(kAccounts);
    // Each task writes only its own slot of accounts, so the parallel key derivation needs no
    // locking.
    tbb::parallel_for(std::size_t{0}, kAccounts, [&](std::size_t i) {
      accounts[i] = crypto::account_keys(seed_of(static_cast<std::uint32_t>(i), 0x11), false);
    });
    genesis.name = "Bench";
    genesis.ticker = "B";
    genesis.chain_id = 0x10203040;
    ledger::ValidatorRecord record;
    record.key = validator.policy;
    record.stake = genesis.rules.min_stake;
    record.owner = validator.address;
    genesis.validators = to_hex(codec::encode(std::vector<ledger::ValidatorRecord>{record}, "encode validators"));
    // Every account starts with 1,000,000,000,000, far above four transfers of amount 1 with
    // max_fee 1,000,000 each.
    for (const auto& a : accounts) genesis.allocations.emplace_back(to_hex(a.address), 1'000'000'000'000);
    auto built = ledger::build_genesis(genesis);
    require(built.ok());
    // This tip exists only to build blocks and check that they import. Each benchmark builds its
    // own tip or index from scratch.
    ledger::ChainTip tip(std::move(built->tree), built->params, genesis.chain_id, built->header);

    validators::Commit last_commit;
    std::vector<std::uint64_t> nonce(kAccounts, 0);
    std::unordered_map<crypto::Address, std::size_t, Hash32Hasher> index_of;
    for (std::size_t i = 0; i < kAccounts; ++i) index_of.emplace(accounts[i].address, i);
    for (std::size_t b = 1; b <= kBlocks; ++b) {
      std::vector<ledger::Transaction> txs(kTxsPerBlock);
      tbb::parallel_for(std::size_t{0}, kTxsPerBlock, [&](std::size_t i) {
        // Sender for transaction i of block b. For example, b = 2 and i = 5 give (2,000 + 5) %
        // 4,000 = 2,005, and the recipient is account 2,006.
        const std::size_t from = ((b - 1) * kTxsPerBlock + i) % kAccounts;
        ledger::TxBody body;
        body.chain_id = genesis.chain_id;
        body.from = accounts[from].address;
        // A block's 2,000 senders are all distinct, and nonce is only written after the parallel
        // loop, so these concurrent reads are consistent.
        body.nonce = nonce[from];
        body.max_fee = 1'000'000;
        body.action = ledger::Transfer{accounts[(from + 1) % kAccounts].address, 1};
        txs[i] = ledger::sign_transaction(std::move(body), accounts[from],
                                          nonce[from] == 0 ? ledger::RevealPolicy::kYes : ledger::RevealPolicy::kNo);
      });
      std::vector<ledger::Candidate> candidates;
      // Candidates point into txs, which must stay alive until build_block returns.
      for (const auto& tx : txs) candidates.push_back({&tx, nullptr});
      // Timestamps start at 1,700,000,000,000 + 1,000 for block 1 and grow by 1,000 per block, so
      // they strictly increase. last_commit is the previous block's commit, or empty for block 1.
      ledger::BuiltBlock made = ledger::build_block(tip, candidates, {}, last_commit, 1'700'000'000'000 + b * 1000,
                                                    validator.address);
      // Full by bytes: the 4 MiB limit takes fewer than 2,000 ML-DSA transfers.
      require(!made.block.bodies.empty());
      // Only included bodies advance a nonce. A transfer the byte limit left out is signed again
      // with the same nonce the next time its sender comes round.
      for (const ledger::TxBody& body : made.block.bodies) nonce[index_of.at(body.from)] = body.nonce + 1;
      tx_total += made.block.bodies.size();
      // A precommit for height b, round 0, from the single validator, whose index 0 is the one the
      // commit records.
      validators::Vote vote = validators::sign_vote(genesis.chain_id, validators::VoteStep::kPrecommit, b, 0,
                                                    made.block.hash(), 0, *validator.keypairs, validator.policy);
      validators::Commit commit{0, {validators::CommitSig{0, std::move(vote.signatures)}}};
      // Importing moves the tip forward, so the next build_block builds on this block.
      require(ledger::import_block(tip, made.block, commit).ok());
      last_commit = commit;
      blocks.push_back({std::move(made.block), std::move(commit)});
    }

    // These three files are the data folder that BM_ReplayBlockLog hands to open_data_folder.
    std::ofstream(folder / "genesis.json") << ledger::genesis_json(genesis);
    std::ofstream(folder / "validator-secret.hex") << to_hex(validator_seed);
    std::ofstream log(folder / "blocks.bin", std::ios::binary);
    for (const auto& d : blocks) {
      const Bytes payload = codec::encode(d, "encode block");
      // Each record is a 4-byte little-endian length followed by the payload. For example, a
      // 3,000,000-byte payload (0x2DC6C0) is preceded by the bytes C0 C6 2D 00.
      const auto n = static_cast<std::uint32_t>(payload.size());
      const char length[4] = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                              static_cast<char>(n >> 24)};
      log.write(length, 4);
      log.write(reinterpret_cast<const char*>(payload.data()), static_cast<std::streamsize>(payload.size()));
    }
  }
  ~Chain() { fs::remove_all(folder); }
};

// A function-local static, so the chain is built during the first benchmark's first call, before
// that benchmark's timed loop starts.
Chain& chain() {
  static Chain c;
  return c;
}

// kIsRate divides these totals by elapsed time. Each iteration handles kBlocks blocks and tx_total
// transactions, the count that really went into blocks rather than 8 × 2,000.
void report(benchmark::State& state) {
  state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kBlocks),
                                                  benchmark::Counter::kIsRate);
  state.counters["tx/s"] = benchmark::Counter(static_cast<double>(state.iterations() * chain().tx_total),
                                              benchmark::Counter::kIsRate);
}

// The devnet's validation: import every block into a fresh genesis tip.
void BM_ImportBlocks(benchmark::State& state) {
  Chain& c = chain();
  for (auto _ : state) {
    // Rebuilding genesis is kept out of the timing, so only block import is measured.
    state.PauseTiming();
    auto built = ledger::build_genesis(c.genesis);
    ledger::ChainTip tip(std::move(built->tree), built->params, c.genesis.chain_id, built->header);
    state.ResumeTiming();
    // Blocks must be imported in log order, because each one builds on the tip the previous import
    // left behind.
    for (const auto& d : c.blocks) require(ledger::import_block(tip, d.block, d.commit).ok());
  }
  report(state);
}
BENCHMARK(BM_ImportBlocks)->Unit(benchmark::kMillisecond)->UseRealTime();

// The chain index's share of start-up: the same blocks installed into a
// fresh index (their receipts, as transfers make them).
void BM_IndexBlocks(benchmark::State& state) {
  Chain& c = chain();
  const validators::ValidatorSet set = ledger::build_genesis(c.genesis)->validator_set;
  const std::vector<ledger::Receipt> receipts(kTxsPerBlock);
  for (auto _ : state) {
    auto index = std::make_unique<ChainIndex>();
    for (const auto& d : c.blocks) {
      index->install(d.block, d.commit, set, std::span(receipts).first(d.block.bodies.size()));
    }
    // The index must have counted every transaction that went into a block.
    require(index->tx_count() == c.tx_total);
    // Destroying the index is paused out, so the timing covers installation alone.
    state.PauseTiming();
    index.reset();
    state.ResumeTiming();
  }
  report(state);
}
BENCHMARK(BM_IndexBlocks)->Unit(benchmark::kMillisecond)->UseRealTime();

// Start-up: open the folder, replay blocks.bin, build the indexes.
void BM_ReplayBlockLog(benchmark::State& state) {
  Chain& c = chain();
  NodeOptions options;
  options.data_folder = c.folder;
  ::unsetenv("L1_VALIDATOR_SECRET");
  for (auto _ : state) {
    auto opened = open_data_folder(options);
    // Replay has to bring the tip to height kBlocks, that is, all 8 logged blocks.
    require(opened.ok() && (*opened)->tip.height() == kBlocks);
  }
  report(state);
}
BENCHMARK(BM_ReplayBlockLog)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace l1::node
