// verify_commit for full commits of 4 and 100 single-key validators, on one
// worker thread and on the whole pool.
#include <benchmark/benchmark.h>

#include <tbb/global_control.h>

#include <map>
#include <memory>

#include "validators/commit.h"
#include "crypto/keypair.h"

namespace l1::validators {
namespace {

constexpr ChainId kChain = 3;
constexpr std::uint64_t kHeight = 1000;
constexpr std::uint32_t kRound = 1;

struct Fixture {
  ValidatorSet set;
  Commit commit;
  Hash32 block{};
};

// Every validator precommits; keys come from fixed seeds.
const Fixture& fixture(std::size_t validators) {
  // One fixture per validator count, built on first request and reused by both thread settings.
  static std::map<std::size_t, std::unique_ptr<Fixture>> cache;
  auto& slot = cache[validators];
  if (slot) return *slot;
  slot = std::make_unique<Fixture>();
  slot->block.fill(0x5a);
  std::vector<Vote> precommits;
  for (std::size_t i = 0; i < validators; ++i) {
    crypto::Seed seed{};
    // The low two bytes of i form the seed, so counts up to 65,536 get distinct keys.
    seed[0] = static_cast<std::uint8_t>(i);
    seed[1] = static_cast<std::uint8_t>(i >> 8);
    std::vector<crypto::Keypair> key;
    key.push_back(crypto::Keypair::from_seed(crypto::SchemeId::kMlDsa65, seed));
    auto policy = crypto::AuthPolicy::single(key[0].public_key());
    slot->set.validators.push_back({policy, 1000 + i, 0});
    precommits.push_back(sign_vote(kChain, VoteStep::kPrecommit, kHeight, kRound, slot->block,
                                   static_cast<ValidatorIndex>(i), key, policy));
  }
  // Every validator signed the same block, height and round, so the commit holds one signature per
  // validator.
  slot->commit = build_commit(kRound, precommits, slot->block);
  return *slot;
}

// Args: validator count, worker threads (0 = the whole pool).
void BM_VerifyCommit(benchmark::State& st) {
  const Fixture& f = fixture(static_cast<std::size_t>(st.range(0)));
  // 0 means the parallelism currently allowed, read before this run's own limit is installed.
  const std::size_t threads = st.range(1) > 0 ? static_cast<std::size_t>(st.range(1))
                                              : tbb::global_control::active_value(
                                                    tbb::global_control::max_allowed_parallelism);
  // The limit holds until the function returns, so it covers both the timed loop and the
  // wrong-block check.
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  if (f.commit.signatures.size() != f.set.size()) {
    st.SkipWithError("commit misses validators");
    return;
  }
  for (auto _ : st) {
    const bool ok = verify_commit(f.set, kChain, kHeight, f.block, f.commit);
    if (!ok) {
      st.SkipWithError("a valid commit was refused");
      return;
    }
  }
  // A commit for another block must still be refused at the same cost.
  Hash32 other = f.block;
  // Flipping one bit of the block hash makes every signature in the commit cover a different
  // block.
  other[0] ^= 1;
  if (verify_commit(f.set, kChain, kHeight, other, f.commit)) st.SkipWithError("a wrong commit was accepted");
  // Each iteration verifies every signature in the commit, so items count signatures rather than
  // commits.
  st.SetItemsProcessed(st.iterations() * static_cast<std::int64_t>(f.commit.signatures.size()));
  st.counters["threads"] = static_cast<double>(threads);
}
BENCHMARK(BM_VerifyCommit)
    ->ArgsProduct({{4, 100}, {1, 0}})
    ->ArgNames({"validators", "threads"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace l1::validators
