// The chain index of a long chain: installing 2,000,000 transfers among
// 1,000,000 accounts block by block (in memory, and appending to the index
// file), against loading the same index back from its file, which is what a
// restart from a checkpoint does instead. Blocks are made without signatures:
// the index reads only their bodies and receipts.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

#include "node/chain_index.h"

namespace l1::node {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kAccounts = 1'000'000;
constexpr std::size_t kBlocks = 2'000;
constexpr std::size_t kTxsPerBlock = 1'000;
constexpr std::size_t kTxs = kBlocks * kTxsPerBlock;

void require(bool ok) {
  if (!ok) std::abort();
}

crypto::Address account(std::size_t n) {
  crypto::Address a{};
  for (std::size_t i = 0; i < 8; ++i) a[i] = static_cast<std::uint8_t>((n * 0x9E3779B97F4A7C15ull) >> (8 * i));
  a[31] = static_cast<std::uint8_t>(n);
  return a;
}

struct Chain {
  fs::path folder;
  std::vector<ledger::Block> blocks;
  validators::Commit commit;
  validators::ValidatorSet set;
  std::vector<ledger::Receipt> receipts;  // a transfer's, for every position of a block
  IndexBase tip;

  Chain() : receipts(kTxsPerBlock) {
    folder = fs::temp_directory_path() / ("l1-index-bench-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    crypto::AuthPolicy policy;
    policy.threshold = 1;
    policy.keys.emplace_back(crypto::SchemeId::kMlDsa65, Bytes(1952, 7));
    set.validators.push_back({policy, 1, 0});
    commit.signatures.push_back({0, {}});
    std::vector<std::uint64_t> nonces(kAccounts, 0);
    blocks.resize(kBlocks);
    for (std::size_t b = 0; b < kBlocks; ++b) {
      ledger::Block& block = blocks[b];
      block.header.height = b + 1;
      block.header.timestamp = 1'700'000'000'000 + 1000 * b;
      block.header.proposer = policy.address();
      block.bodies.resize(kTxsPerBlock);
      block.witnesses.resize(kTxsPerBlock);
      for (std::size_t i = 0; i < kTxsPerBlock; ++i) {
        const std::size_t n = b * kTxsPerBlock + i;
        const std::size_t from = (n * 7) % kAccounts;
        ledger::TxBody& body = block.bodies[i];
        body.chain_id = 1;
        body.from = account(from);
        body.nonce = nonces[from]++;
        body.max_fee = 1'000'000;
        body.action = ledger::Transfer{account((from + 1) % kAccounts), 1};
      }
    }
    tip = {kBlocks, kTxs, 0, 0, blocks.back().hash()};
  }
  ~Chain() { fs::remove_all(folder); }

  fs::path file() const { return folder / "index.bin"; }

  void install_all(ChainIndex& index) const {
    for (const ledger::Block& block : blocks) index.install(block, commit, set, receipts);
  }
};

Chain& chain() {
  static Chain c;
  return c;
}

void report(benchmark::State& state) {
  state.counters["tx/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kTxs), benchmark::Counter::kIsRate);
}

// What start-up spends on the index when it replays every block.
void BM_InstallInMemory(benchmark::State& state) {
  const Chain& c = chain();
  for (auto _ : state) {
    auto index = std::make_unique<ChainIndex>();
    c.install_all(*index);
    require(index->lengths() == c.tip);
    state.PauseTiming();
    index.reset();
    state.ResumeTiming();
  }
  report(state);
}
BENCHMARK(BM_InstallInMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The same, with each block's record appended to the file and one flush
// at the end.
void BM_InstallToFile(benchmark::State& state) {
  const Chain& c = chain();
  for (auto _ : state) {
    auto index = std::make_unique<ChainIndex>(ChainIndex::create(c.file(), {}).value());
    c.install_all(*index);
    index->flush();
    require(index->lengths() == c.tip);
    state.PauseTiming();
    index.reset();
    state.ResumeTiming();
  }
  state.counters["file_MiB"] = static_cast<double>(fs::file_size(c.file())) / (1 << 20);
  report(state);
}
BENCHMARK(BM_InstallToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// A restart: every record read, checked and applied, the lookups built.
void BM_LoadFromFile(benchmark::State& state) {
  const Chain& c = chain();
  if (!fs::exists(c.file())) {
    auto written = ChainIndex::create(c.file(), {}).value();
    c.install_all(written);
    written.flush();
  }
  for (auto _ : state) {
    auto index = std::make_unique<ChainIndex>(ChainIndex::open(c.file(), kBlocks).value());
    require(index->lengths() == c.tip);
    require(index->tx_position(c.blocks[1234].bodies[567].id()) == 1234 * kTxsPerBlock + 567);
    require(index->find(account(4242))->activity.size() == 4);
    state.PauseTiming();
    index.reset();
    state.ResumeTiming();
  }
  report(state);
}
BENCHMARK(BM_LoadFromFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace l1::node
