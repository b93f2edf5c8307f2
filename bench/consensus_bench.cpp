// Consensus: heights per second that the simulated network of four
// validators decides with real ML-DSA-65 signatures, and the state machine's
// own cost per message with signing and signature checks taken out.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../tests/consensus/simulation.h"
#include "../tests/consensus/stand_in.h"
#include "consensus/machine.h"

namespace {

using namespace l1;
using namespace l1::consensus;

// Four equal validators, an honest and calm network: what the machines,
// their signatures and the stand-in driver cost per decided height.
void BM_SimulatedHeightsMlDsa65(benchmark::State& state) {
  const auto heights = static_cast<std::uint64_t>(state.range(0));
  sim::Config config;
  config.name = "bench";
  config.powers = {1, 1, 1, 1};
  config.faults = false;
  config.real_signatures = true;
  config.heights = heights;
  config.round_bound = 0;
  std::uint64_t seed = 1;
  for (auto _ : state) {
    state.PauseTiming();  // key derivation is not part of deciding
    sim::Simulation simulation(config, seed++);
    state.ResumeTiming();
    const sim::Outcome outcome = simulation.run();
    if (!outcome.ok() || outcome.min_height < heights) state.SkipWithError(outcome.failure.c_str());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * heights));
  state.counters["heights/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * heights), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SimulatedHeightsMlDsa65)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

class AcceptAll final : public SignatureChecker {
 public:
  bool verify(const crypto::AuthPolicy&, const Hash32&, std::span<const crypto::IndexedSig>) const override {
    return true;
  }
  bool verify_commit(const validators::ValidatorSet&, ChainId, std::uint64_t, const Hash32&,
                     const validators::Commit&) const override {
    return true;
  }
};

// One height as a non-proposing validator sees it: the proposal, then every
// other validator's prevote and precommit for it, each followed by check,
// until the decision. Signatures are neither made nor checked; the vote and
// proposal hashes, the block's structural check and the bookkeeping remain.
void BM_MachinePerMessage(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  constexpr ChainId kChain = 3;
  constexpr std::uint64_t kHeight = 10;
  const std::vector<validators::Power> powers(n, 1);
  const validators::ValidatorSet set = testing::stand_in_set(powers);
  const ValidatorIndex proposer = set.proposer(0);
  const std::size_t me = proposer == n - 1 ? 0 : n - 1;

  const ledger::Block block = testing::stand_in_block(kChain, kHeight, Hash32{}, 1000, set[proposer].policy.address(),
                                                      {}, true);
  const Hash32 hash = block.hash();
  std::vector<Message> messages;
  messages.push_back(Proposal{kHeight, 0, std::nullopt, block, proposer, {}});
  for (validators::VoteStep step : {validators::VoteStep::kPrevote, validators::VoteStep::kPrecommit}) {
    for (std::size_t v = 0; v < n; ++v) {
      if (v != me) messages.push_back(validators::Vote{step, kHeight, 0, hash, static_cast<ValidatorIndex>(v), {}});
    }
  }

  static const AcceptAll accept_all;
  const crypto::AuthPolicy own = set[me].policy;
  Machine machine(kChain, Signer(own, [](const Hash32&) { return std::vector<crypto::IndexedSig>{}; }), accept_all);
  Callbacks callbacks;
  callbacks.build = [&](std::uint64_t, std::uint32_t) { return block; };
  callbacks.judge = [](const ledger::Block&) { return true; };

  std::size_t handled = 0;
  for (auto _ : state) {
    machine.new_height(kHeight, set);
    machine.start_round(0, callbacks.build);
    bool decided = false;
    for (const Message& m : messages) {
      if (machine.handle(m)) ++handled;
      machine.check(callbacks);
      for (const Output& o : machine.take_outputs()) decided = decided || std::holds_alternative<Decided>(o);
      if (decided) break;
    }
    if (!decided) state.SkipWithError("the height did not decide");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(handled));
  // Seconds per message, shown with an SI prefix (u = microseconds).
  state.counters["per_message"] = benchmark::Counter(static_cast<double>(handled),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MachinePerMessage)->Arg(4)->Arg(16)->Arg(64)->Arg(256);

}  // namespace
