// The pool's work: admitting transfers under the node lock with and without
// their witnesses checked ahead, the check ahead itself (off the lock), and
// re-admitting the pool after a block took what fits of it. Also what a full
// pool costs in memory against its encoded bytes.
#include <benchmark/benchmark.h>
#include <tbb/parallel_for.h>

#include <chrono>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include "crypto/account_keys.h"
#include "ledger/blocks/block_apply.h"
#include "ledger/blocks/block_builder.h"
#include "ledger/records/account.h"
#include "ledger/state/account_entries.h"
#include "ledger/records/limits.h"
#include "ledger/records/params.h"
#include "ledger/records/tx_signing.h"
#include "ledger/staking/registry.h"
#include "ledger/state/chain_tip.h"
#include "ledger/state/fixed_entries.h"
#include "node/tx_pool.h"
#include "validators/commit.h"
#include "validators/vote.h"

namespace l1::node {
namespace {

using ledger::Transaction;

constexpr std::uint32_t kChain = 78;
constexpr std::size_t kPoolTxs = 20'000;
constexpr std::size_t kBackgroundAccounts = 100'000;

void require(bool ok) {
  if (!ok) std::abort();
}

crypto::AccountKeys keys_from(std::uint32_t n) {
  crypto::Seed seed{};
  for (std::size_t i = 0; i < 4; ++i) seed[i] = static_cast<std::uint8_t>(n >> (8 * i));
  seed[31] = 0x9a;
  return crypto::account_keys(seed, false);
}

// Bytes the allocator has handed out and not taken back, all arenas.
std::size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// 20,000 transfers pass the byte limit (32 MiB hold about 9,800 of them): the
// figures for that many come from a pool with the count limit only.
class CountLimitedPool : public TxPool {
 public:
  CountLimitedPool() : TxPool(TxPool::kMaxEntries, std::numeric_limits<std::size_t>::max()) {}
};

// kPoolTxs transfers from `senders` accounts, each sending kPoolTxs /
// senders in nonce order, submitted round by round: every sender's nonce 0
// first (revealing its policy), then every nonce 1, and so on.
struct Fixture {
  std::size_t senders;
  crypto::AccountKeys validator = keys_from(0xffff'ffff);
  std::optional<ledger::ChainTip> tip;
  std::vector<Transaction> txs;

  explicit Fixture(std::size_t sender_count) : senders(sender_count) {
    std::vector<crypto::AccountKeys> keys(senders);
    tbb::parallel_for(std::size_t{0}, senders,
                      [&](std::size_t i) { keys[i] = keys_from(static_cast<std::uint32_t>(i)); });
    state::StateTree tree;
    for (std::uint32_t i = 0; i < kBackgroundAccounts; ++i) {
      crypto::Address a{};
      for (std::size_t b = 0; b < 4; ++b) a[b] = static_cast<std::uint8_t>(i >> (8 * b));
      a[31] = 0xbb;
      store_account(tree, a, ledger::Account{1'000 + i, 0, std::nullopt});
    }
    for (const crypto::AccountKeys& k : keys) {
      store_account(tree, k.address, ledger::Account{1'000'000'000, 0, std::nullopt});
    }
    const ledger::Params params{10'000, 1'000, 200, 500, 2'000};
    ledger::Registry registry;
    registry.validators.push_back({validator.policy, 1'000'000, validator.address, false, 0, 0});
    write_registry(tree, registry);
    write_params(tree, params);
    ledger::Header genesis;
    genesis.version = ledger::kGenesisVersion;
    genesis.chain_id = kChain;
    genesis.state_root = tree.root();
    tip.emplace(std::move(tree), params, kChain, genesis);

    txs.resize(kPoolTxs);
    tbb::parallel_for(std::size_t{0}, kPoolTxs, [&](std::size_t i) {
      const std::size_t from = i % senders;
      const std::uint64_t nonce = i / senders;
      ledger::TxBody body{kChain, keys[from].address, nonce, 20'000,
                          ledger::Transfer{keys[(from + 1) % senders].address, 1 + i % 1000}};
      txs[i] = ledger::sign_transaction(std::move(body), keys[from],
                                        nonce == 0 ? ledger::RevealPolicy::kYes : ledger::RevealPolicy::kNo);
    });
  }

  // Copies of the transactions with their bytes, as the HTTP layer hands
  // them over.
  std::vector<std::pair<Transaction, Bytes>> submissions() const {
    std::vector<std::pair<Transaction, Bytes>> out;
    out.reserve(txs.size());
    for (const Transaction& tx : txs) out.emplace_back(tx, tx.encode());
    return out;
  }

  // Admits in order until the pool is full.
  void fill(TxPool& pool) const {
    std::vector<std::pair<Transaction, Bytes>> subs = submissions();
    for (auto& [tx, bytes] : subs) {
      auto admitted = pool.admit(*tip, pool.prepare(std::move(tx), std::move(bytes)));
      if (!admitted) {
        require(admitted.error().kind == AdmissionErrorKind::kPoolFull);
        break;
      }
    }
  }
};

Fixture& fixture(std::size_t senders) {
  static std::map<std::size_t, std::unique_ptr<Fixture>> fixtures;
  auto& f = fixtures[senders];
  if (!f) f = std::make_unique<Fixture>(senders);
  return *f;
}

// Arg: senders. Every admission checks the witness under the lock.
void BM_AdmitTransfers(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::pair<Transaction, Bytes>> subs = f.submissions();
    auto pool = std::make_unique<CountLimitedPool>();
    state.ResumeTiming();
    for (auto& [tx, bytes] : subs) require(pool->admit(*f.tip, std::move(tx)).ok());
    state.PauseTiming();
    require(pool->size() == kPoolTxs);
    pool.reset();
    subs.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoolTxs));
}
BENCHMARK(BM_AdmitTransfers)->Arg(5'000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Arg: senders. Witnesses checked by prepare() first, off the lock (not
// timed); admission finds them checked.
void BM_AdmitPreparedTransfers(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto pool = std::make_unique<CountLimitedPool>();
    std::vector<std::pair<Transaction, Bytes>> subs = f.submissions();
    std::vector<PreparedTx> prepared;
    prepared.reserve(subs.size());
    // Round by round, as the senders' earlier transactions are admitted,
    // so that each finds its sender's policy in the pool as it would live.
    const std::size_t rounds = kPoolTxs / f.senders;
    std::size_t next = 0;
    for (std::size_t r = 0; r < rounds; ++r) {
      const std::size_t begin = next;
      for (std::size_t i = 0; i < f.senders; ++i, ++next) {
        prepared.push_back(pool->prepare(std::move(subs[next].first), std::move(subs[next].second)));
      }
      state.ResumeTiming();
      for (std::size_t i = begin; i < next; ++i) require(pool->admit(*f.tip, std::move(prepared[i])).ok());
      state.PauseTiming();
    }
    require(pool->size() == kPoolTxs);
    pool.reset();
    prepared.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoolTxs));
}
BENCHMARK(BM_AdmitPreparedTransfers)->Arg(5'000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The check ahead on one thread: hashing, the revealed policy's address and
// one signature verification. (Each sender's first transfer: the empty pool
// knows no policy for the others, so they would not be checked.)
void BM_PrepareTransfer(benchmark::State& state) {
  const Fixture& f = fixture(5'000);
  TxPool pool;
  std::size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Transaction tx = f.txs[i++ % f.senders];
    state.ResumeTiming();
    PreparedTx p = pool.prepare(std::move(tx), {});
    benchmark::DoNotOptimize(p);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_PrepareTransfer)->Unit(benchmark::kMicrosecond);

// Args: senders, and 1 for the production limits (32 MiB hold about 9,800
// of the 20,000) or 0 for the count limit only. A full pool; a block takes
// the first entries (4 MiB of them); the first re-admission drops them, every
// iteration re-admits the rest against the new tip. Counters: entries
// re-admitted, the first re-admission in ms (wall and thread time), and the
// heap the full pool holds per byte of its encoded size.
void BM_ReadmitAfterBlock(benchmark::State& state) {
  Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  ledger::ChainTip tip = *f.tip;
  const std::size_t heap_before = heap_in_use();
  std::unique_ptr<TxPool> pool =
      state.range(1) == 1 ? std::make_unique<TxPool>() : std::make_unique<CountLimitedPool>();
  f.fill(*pool);
  const double heap_ratio =
      static_cast<double>(heap_in_use() - heap_before) / static_cast<double>(pool->total_bytes());

  // The block takes the first entries that fit its byte limit.
  std::vector<ledger::Candidate> candidates = pool->candidates();
  std::size_t taken = 0;
  for (std::size_t bytes = 0; taken < candidates.size(); ++taken) {
    bytes += pool->entries()[taken].size;
    if (bytes > ledger::kMaxBlockTxBytes) break;
  }
  candidates.resize(taken);
  ledger::BuiltBlock built = ledger::build_block(tip, candidates, {}, {}, 1'000, f.validator.address);
  require(built.refused.empty() && built.block.bodies.size() == taken);
  const Hash32 hash = built.block.hash();
  validators::Vote vote = validators::sign_vote(kChain, validators::VoteStep::kPrecommit, 1, 0, hash, 0,
                                                f.validator.keypairs, f.validator.policy);
  require(ledger::import_block(tip, built.block, validators::build_commit(0, std::span(&vote, 1), hash)).ok());

  const std::size_t waiting = pool->size() - taken;
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = thread_cpu_ms();
  pool->readmit(tip);
  const double first_cpu_ms = thread_cpu_ms() - cpu_start;
  const double first_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  require(pool->size() == waiting);

  for (auto _ : state) {
    pool->readmit(tip);
    require(pool->size() == waiting);
  }
  state.counters["waiting"] = static_cast<double>(waiting);
  state.counters["first_ms"] = first_ms;
  state.counters["first_cpu_ms"] = first_cpu_ms;
  state.counters["heap_per_pool_byte"] = heap_ratio;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * waiting));
}
BENCHMARK(BM_ReadmitAfterBlock)
    ->Args({5'000, 0})
    ->Args({20'000, 0})
    ->Args({5'000, 1})
    ->Args({20'000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace l1::node
