// Block validation throughput: judging a block of first transfers (signature
// pre-check on the worker pool, sequential application, state root, undo)
// against a state of realistic size, and building one from pool candidates
// whose signatures are already verified.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "crypto/account_keys.h"
#include "ledger/blocks/block_apply.h"
#include "ledger/blocks/block_builder.h"
#include "ledger/records/account.h"
#include "ledger/records/params.h"
#include "ledger/records/tx_signing.h"
#include "ledger/staking/registry.h"
#include "ledger/state/account_entries.h"
#include "ledger/state/chain_tip.h"
#include "ledger/state/fixed_entries.h"

namespace l1::ledger {
namespace {

constexpr std::uint32_t kChain = 77;
// kSenders is both the number of funded signers and the number of transactions in the judged
// block.
constexpr std::size_t kSenders = 200;
constexpr std::size_t kBackgroundAccounts = 100'000;
constexpr std::int64_t kClock = 1'000'000;

void require(bool ok) {
  if (!ok) std::abort();
}

// Seed bytes 0 to 3 hold n little-endian, and byte 31 is fixed; n = 1 sets seed[0] = 1. The
// validator's n of 0xffffffff lies outside the senders' range of 0 to 199.
crypto::AccountKeys keys_from(std::uint32_t n) {
  crypto::Seed seed{};
  for (std::size_t i = 0; i < 4; ++i) seed[i] = static_cast<std::uint8_t>(n >> (8 * i));
  seed[31] = 0x5e;
  return crypto::account_keys(seed, false);
}

struct Fixture {
  crypto::AccountKeys validator = keys_from(0xffff'ffff);
  std::vector<crypto::AccountKeys> senders;
  std::vector<Transaction> txs;
  std::optional<ChainTip> tip;
  Block block;

  Fixture() {
    state::StateTree tree;
    // The 100,000 background accounts give the tree its size. Address bytes 0 to 3 hold i
    // little-endian, byte 31 is fixed, and account i holds 1,000 + i.
    for (std::uint32_t i = 0; i < kBackgroundAccounts; ++i) {
      crypto::Address a{};
      for (std::size_t b = 0; b < 4; ++b) a[b] = static_cast<std::uint8_t>(i >> (8 * b));
      a[31] = 0xbb;
      store_account(tree, a, Account{1'000 + i, 0, std::nullopt});
    }
    for (std::uint32_t i = 0; i < kSenders; ++i) {
      senders.push_back(keys_from(i));
      store_account(tree, senders.back().address, Account{1'000'000'000, 0, std::nullopt});
    }
    Params params{10'000, 1'000, 200, 500, 2'000};
    Registry registry;
    registry.validators.push_back(ValidatorRecord{validator.policy, 1'000'000, validator.address, false, 0, 0});
    write_registry(tree, registry);
    write_params(tree, params);
    Header genesis;
    genesis.version = kGenesisVersion;
    genesis.chain_id = kChain;
    genesis.state_root = tree.root();
    tip.emplace(std::move(tree), params, kChain, genesis);

    for (std::size_t i = 0; i < kSenders; ++i) {
      // Each sender's first transaction sends 1,000 to the next sender, with the last sender
      // wrapping round to sender 0.
      TxBody body{kChain, senders[i].address, 0, 20'000, Transfer{senders[(i + 1) % kSenders].address, 1'000}};
      txs.push_back(sign_transaction(body, senders[i], RevealPolicy::kYes));
    }
    std::vector<Candidate> candidates;
    for (const Transaction& tx : txs) candidates.push_back({&tx, nullptr});
    // Every one of the 200 candidates must be accepted, so the judged block holds exactly kSenders
    // bodies.
    BuiltBlock built = build_block(*tip, candidates, {}, {}, 1'000, validator.address);
    require(built.refused.empty() && built.block.bodies.size() == kSenders);
    block = std::move(built.block);
  }
};

Fixture& fixture() {
  // Built once on first use and shared, so its setup is never timed.
  static Fixture f;
  return f;
}

// Arg: worker threads for the signature pre-check.
void BM_JudgeBlockOfFirstTransfers(benchmark::State& state) {
  Fixture& f = fixture();
  // Caps TBB's parallelism at the argument for the lifetime of this object, which is this
  // benchmark.
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
  const Hash32 root = f.tip->state().root();
  // The same block is judged again against the same tip in each iteration.
  for (auto _ : state) require(judge_block(*f.tip, f.block, kClock));
  // The root must be unchanged after all iterations, which shows judging leaves the tip as it
  // found it and every iteration starts from the same state.
  require(f.tip->state().root() == root);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSenders));
}
BENCHMARK(BM_JudgeBlockOfFirstTransfers)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// What every validator checks of a proposal before judging it: the roots
// over the transactions' ids and witnesses.
void BM_BlockStructureCheck(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) require(f.block.structure_ok());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSenders));
}
BENCHMARK(BM_BlockStructureCheck)->Unit(benchmark::kMicrosecond);

// The proposer's path: the pool has verified every signature already.
void BM_BuildBlockFromVerifiedCandidates(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<Candidate> candidates;
  // The transactions were signed with RevealPolicy::kYes, so each witness holds the policy that is
  // passed here as already verified.
  for (std::size_t i = 0; i < kSenders; ++i) candidates.push_back({&f.txs[i], &*f.txs[i].witness.policy});
  for (auto _ : state) {
    BuiltBlock built = build_block(*f.tip, candidates, {}, {}, 1'000, f.validator.address);
    // Building from the same tip must reproduce the fixture block's state root every time, which
    // also shows the tip is not advanced.
    require(built.block.header.state_root == f.block.header.state_root);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSenders));
}
BENCHMARK(BM_BuildBlockFromVerifiedCandidates)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace l1::ledger
