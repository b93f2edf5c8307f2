// Many seeded runs of the simulated network (simulation.h): agreement,
// validity, liveness after the heal, and evidence against equivocators. A
// failing run names its seed; L1_SIM_SEED=<seed> replays only that seed and
// L1_SIM_SEEDS=<count> changes how many seeds each configuration runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "simulation.h"

namespace l1::consensus::sim {
namespace {

std::optional<std::uint64_t> env_number(const char* name) {
  const char* text = std::getenv(name);
  if (!text || !*text) return std::nullopt;
  return std::strtoull(text, nullptr, 10);
}

void run_seeds(const Config& config, std::uint64_t default_count) {
  const std::optional<std::uint64_t> only = env_number("L1_SIM_SEED");
  const std::uint64_t count = env_number("L1_SIM_SEEDS").value_or(default_count);
  const std::uint64_t first = only.value_or(1);
  const std::uint64_t last = only ? *only : count;

  Outcome total;
  std::uint64_t runs = 0, failures = 0;
  for (std::uint64_t seed = first; seed <= last; ++seed) {
    const Outcome o = Simulation(config, seed).run();
    ++runs;
    total.deliveries += o.deliveries;
    total.equivocations += o.equivocations;
    total.noise += o.noise;
    total.evidence += o.evidence;
    total.restores += o.restores;
    total.max_round = std::max(total.max_round, o.max_round);
    total.max_round_after_heal = std::max(total.max_round_after_heal, o.max_round_after_heal);
    if (!o.ok()) {
      ++failures;
      ADD_FAILURE() << config.name << ", seed " << seed << ": " << o.failure << "\n  replay with L1_SIM_SEED="
                    << seed << " and --gtest_filter=" << ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()
                    << "." << ::testing::UnitTest::GetInstance()->current_test_info()->name();
      if (failures >= 5) break;
    }
  }
  std::cout << "  " << config.name << ": " << runs << " seeds, " << total.deliveries << " deliveries, "
            << total.restores << " restores, " << total.equivocations << " equivocations, " << total.noise
            << " noise, " << total.evidence
            << " evidence, highest round " << total.max_round << " (after the heal " << total.max_round_after_heal
            << ")\n";
}

Config faulty(const char* name, std::vector<validators::Power> powers, std::vector<std::size_t> byzantine) {
  Config c;
  c.name = name;
  c.powers = std::move(powers);
  c.byzantine = std::move(byzantine);
  return c;
}

TEST(Simulation, FourEqualValidatorsOneByzantine) {
  run_seeds(faulty("4 equal, validator 3 byzantine", {1, 1, 1, 1}, {3}), 700);
}

TEST(Simulation, FourUnequalValidatorsOneByzantine) {
  // 3 of 10 is less than a third.
  run_seeds(faulty("4 unequal (1,2,3,4), validator 2 byzantine", {1, 2, 3, 4}, {2}), 700);
}

TEST(Simulation, SevenEqualValidatorsTwoByzantine) {
  run_seeds(faulty("7 equal, validators 5 and 6 byzantine", {1, 1, 1, 1, 1, 1, 1}, {5, 6}), 250);
}

TEST(Simulation, SevenUnequalValidatorsTwoByzantine) {
  // 1 + 4 of 16 is less than a third.
  run_seeds(faulty("7 unequal (1,1,2,2,3,3,4), validators 1 and 6 byzantine", {1, 1, 2, 2, 3, 3, 4}, {1, 6}), 250);
}

// Totals divisible by 3, where exactly two thirds of the power is reachable
// and is no quorum.
TEST(Simulation, ThreeEqualHonestValidators) {
  run_seeds(faulty("3 equal, all honest", {1, 1, 1}, {}), 300);
}

// A byzantine validator that also sends votes for future rounds, proposals
// out of turn, badly signed messages and conflicting proposals that claim a
// valid round.
TEST(Simulation, FiveValidatorsOfTotalPowerSixWithByzantineNoise) {
  // 1 of 6 is less than a third.
  Config c = faulty("5 unequal (2,1,1,1,1), validator 4 byzantine, with noise", {2, 1, 1, 1, 1}, {4});
  c.noise_rate = 0.3;
  c.lying_twins = true;
  run_seeds(c, 250);
}

// Proposals withheld from part of the nodes through a longer rough period:
// heights run into later rounds, where locks, valid rounds and restores
// decide what honest nodes may prevote.
TEST(Simulation, WithheldProposalsDriveLaterRounds) {
  Config c = faulty("6 equal, validator 5 byzantine, proposals withheld", {1, 1, 1, 1, 1, 1}, {5});
  c.rough_ms = 90000;
  c.withheld_proposal_rate = 0.6;
  c.withheld_reach = 0.85;
  c.noise_rate = 0.3;
  c.lying_twins = true;
  run_seeds(c, 150);
}

TEST(Simulation, HonestValidatorsWithoutFaultsDecideInRoundZero) {
  Config c = faulty("4 unequal, no faults", {1, 2, 3, 4}, {});
  c.faults = false;
  c.round_bound = 0;
  run_seeds(c, 200);
}

TEST(Simulation, RealSignatures) {
  Config c = faulty("4 equal with ML-DSA-65, validator 3 byzantine", {1, 1, 1, 1}, {3});
  c.real_signatures = true;
  c.heights = 3;
  run_seeds(c, 3);
}

}  // namespace
}  // namespace l1::consensus::sim
