// Validator set validity, encoding, quorums, rotation and proposers.
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <vector>

#include "codec/encoding.h"
#include "validators/power.h"
#include "validators/rotation.h"
#include "validators/validator_set.h"
#include "test_keys.h"
#include "util/hex.h"

namespace l1::validators {
namespace {

using testing::fake_policy;
constexpr Power kMaxPower = std::numeric_limits<Power>::max();

// Validators with distinct made-up policies and the given powers.
ValidatorSet set_of(std::vector<Power> powers, std::vector<std::int64_t> priorities = {}) {
  // Policy i takes i's low byte as fill and its high byte as key byte 1, so all 257 policies
  // differ. With no priorities given, each starts at 0.
  ValidatorSet set;
  for (std::size_t i = 0; i < powers.size(); ++i) {
    crypto::AuthPolicy policy = fake_policy(static_cast<std::uint8_t>(i));
    policy.keys[0].key[1] = static_cast<std::uint8_t>(i >> 8);
    set.validators.push_back({policy, powers[i], priorities.empty() ? 0 : priorities[i]});
  }
  return set;
}

// The index is the validator where the fault is found; count faults use 0. Within one validator,
// zero power comes before a bad policy, and overflow or a bad policy is reported before a
// duplicate. Overflow is found on the running total: 1 + (max - 2) is max - 1, and adding 2 at
// index 2 passes 2^64 - 1.
TEST(ValidatorSet, ValidateReportsTheFirstFault) {
  using Kind = ValidatorSetError::Kind;
  struct Case {
    const char* name;
    ValidatorSet set;
    std::optional<ValidatorSetError> want;
    const char* text;
  };
  // Threshold 0 over a single key, which problem() reports as malformed.
  const crypto::AuthPolicy malformed{0, {fake_policy(1).keys[0]}};
  auto with_policy = [](ValidatorSet s, std::size_t i, crypto::AuthPolicy p) {
    s.validators[i].policy = std::move(p);
    return s;
  };
  // Two policies over the same two keys that differ only in threshold count as different
  // validators, not duplicates.
  auto two_of_two = [](std::uint8_t threshold) {
    return crypto::AuthPolicy{threshold, {fake_policy(7).keys[0], fake_policy(8).keys[0]}};
  };
  const Case cases[] = {
      {"one validator", set_of({1}), std::nullopt, nullptr},
      {"256 validators", set_of(std::vector<Power>(256, 1)), std::nullopt, nullptr},
      {"no validators", set_of({}), ValidatorSetError{Kind::kCount, 0},
       "validator set must hold between 1 and 256 validators"},
      {"257 validators", set_of(std::vector<Power>(257, 1)), ValidatorSetError{Kind::kCount, 0},
       "validator set must hold between 1 and 256 validators"},
      {"zero power", set_of({5, 0, 5}), ValidatorSetError{Kind::kZeroPower, 1},
       "validator power must be more than zero"},
      {"total exactly 2^64 - 1", set_of({kMaxPower - 1, 1}), std::nullopt, nullptr},
      {"total passes 2^64 - 1", set_of({1, kMaxPower - 2, 2, 7}), ValidatorSetError{Kind::kPowerOverflow, 2},
       "total validator power too large"},
      {"malformed policy", with_policy(set_of({1, 1}), 1, malformed), ValidatorSetError{Kind::kMalformedPolicy, 1},
       "validator has a malformed key policy"},
      {"listed twice", with_policy(set_of({1, 1, 1}), 2, fake_policy(0)), ValidatorSetError{Kind::kDuplicate, 2},
       "the same validator is listed twice"},
      {"same keys, other threshold", with_policy(with_policy(set_of({1, 1}), 0, two_of_two(1)), 1, two_of_two(2)),
       std::nullopt, nullptr},
      {"policy error before duplicate", with_policy(with_policy(set_of({1, 1}), 0, malformed), 1, malformed),
       ValidatorSetError{Kind::kMalformedPolicy, 0}, "validator has a malformed key policy"},
      {"zero power before policy", with_policy(set_of({1, 0}), 1, malformed), ValidatorSetError{Kind::kZeroPower, 1},
       "validator power must be more than zero"},
      {"overflow before duplicate", with_policy(set_of({kMaxPower, 1}), 1, fake_policy(0)),
       ValidatorSetError{Kind::kPowerOverflow, 1}, "total validator power too large"},
  };
  for (const Case& c : cases) {
    const auto got = c.set.problem();
    EXPECT_EQ(got, c.want) << c.name;
    // Text is compared only when a fault is both found and expected to carry text.
    if (got && c.text) {
      EXPECT_EQ(got->text(), c.text) << c.name;
    }
  }
}

TEST(ValidatorSet, ListEncoding) {
  // Power 0x0102030405060708 and priority -2 make each byte position visible in the encoding.
  ValidatorSet set = set_of({0x0102030405060708}, {-2});
  const Bytes enc = set.encode();
  const Bytes policy = set[0].policy.encode();
  // Layout: a four-byte count, the policy's own encoding, then eight bytes of power and eight of
  // priority.
  ASSERT_EQ(enc.size(), 4 + policy.size() + 16);
  EXPECT_EQ(to_hex(ByteSpan(enc).first(4)), "01000000");
  EXPECT_TRUE(std::equal(policy.begin(), policy.end(), enc.begin() + 4));
  // Power in little-endian order, then -2 as little-endian two's complement.
  EXPECT_EQ(to_hex(ByteSpan(enc).last(16)), "0807060504030201feffffffffffffff");
  auto back = codec::decode<ValidatorSet>(enc);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, set);
}

// Validators 1 and 2 share a policy and the lookup returns 1, the first. A policy with the same
// keys but threshold 1 does not match one with threshold 2.
TEST(ValidatorSet, IndexOfFindsTheFirstEqualPolicy) {
  ValidatorSet set = set_of({1, 1, 1});
  set.validators[2].policy = set[1].policy;
  EXPECT_EQ(set.index_of(set[1].policy), 1);
  EXPECT_EQ(set.index_of(fake_policy(9)), std::nullopt);
  crypto::AuthPolicy other_threshold{2, {set[0].policy.keys[0], fake_policy(9).keys[0]}};
  crypto::AuthPolicy same_keys_threshold_1 = other_threshold;
  same_keys_threshold_1.threshold = 1;
  set.validators[0].policy = same_keys_threshold_1;
  EXPECT_EQ(set.index_of(other_threshold), std::nullopt);
}

TEST(Quorum, ExactAtTheEdges) {
  // 2^64 - 1 = 3k, so 2k is exactly two thirds of it.
  constexpr PowerSum k = kMaxPower / 3;
  struct Case {
    PowerSum p, total;
    bool two_thirds, one_third;
  };
  // Both tests are strict: 2 of 3 is more than a third but not more than two thirds, and 2k of 3k
  // is not more than two thirds. The cases at a total of 2^64 - 1 check the edges where values
  // fill 64 bits.
  const Case cases[] = {
      {0, 1, false, false},
      {1, 3, false, false},
      {2, 3, false, true},
      {3, 3, true, true},
      {k, kMaxPower, false, false},
      {k + 1, kMaxPower, false, true},
      {2 * k, kMaxPower, false, true},
      {2 * k + 1, kMaxPower, true, true},
      {kMaxPower, kMaxPower, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(more_than_two_thirds(c.p, c.total), c.two_thirds) << static_cast<std::uint64_t>(c.p);
    EXPECT_EQ(more_than_one_third(c.p, c.total), c.one_third) << static_cast<std::uint64_t>(c.p);
  }
  // The same edge through a set whose total is 2^64 - 1.
  const ValidatorSet big = set_of({static_cast<Power>(k), static_cast<Power>(k), static_cast<Power>(k)});
  ASSERT_FALSE(big.problem());
  EXPECT_EQ(big.total_power(), PowerSum{kMaxPower});
  EXPECT_FALSE(big.more_than_two_thirds(PowerSum{big[0].power} + big[1].power));
  EXPECT_TRUE(big.more_than_two_thirds(PowerSum{big[0].power} + big[1].power + big[2].power));
}

// Each priority grows by its power and is clamped to plus or minus twice the total. The highest
// wins, with ties going to the earliest index, and the winner is charged the total. In the clamp
// case the total is 2, so 101 and -99 become 4 and -4, and the winner drops to 2. An empty list
// returns 0.
TEST(Rotation, StepAddsPowerAndChargesTheWinner) {
  struct Case {
    const char* name;
    std::vector<RotationEntry> before;
    std::size_t chosen;
    std::vector<std::int64_t> after;
  };
  constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
  const Case cases[] = {
      {"equal priorities: earlier wins", {{0, 1}, {0, 1}, {0, 1}}, 0, {-2, 1, 1}},
      {"tie after adding power", {{5, 1}, {5, 1}, {3, 3}}, 0, {1, 6, 6}},
      {"strictly greater later entry", {{0, 1}, {0, 2}}, 1, {1, -1}},
      {"clamped to 2T, then charged", {{100, 1}, {-100, 1}}, 0, {2, -4}},
      {"2T beyond 64 bits saturates", {{kI64Max - 1, 1ull << 63}, {0, 1ull << 63}}, 0, {kI64Min, kI64Max}},
  };
  for (const Case& c : cases) {
    std::vector<RotationEntry> entries = c.before;
    EXPECT_EQ(rotation_step(entries), c.chosen) << c.name;
    std::vector<std::int64_t> after;
    for (const RotationEntry& e : entries) after.push_back(e.priority);
    EXPECT_EQ(after, c.after) << c.name;
  }
  std::vector<RotationEntry> none;
  EXPECT_EQ(rotation_step(none), 0u);
}

TEST(Rotation, TurnsFollowPower) {
  const std::vector<Power> powers = {1, 2, 3, 4, 10};
  std::vector<RotationEntry> entries;
  for (Power p : powers) entries.push_back({0, p});
  // Total power is 20, so 2000 steps should give each validator its power times 100 turns, within
  // 2.
  constexpr int kSteps = 20 * 100;  // total power 20
  std::vector<int> turns(powers.size(), 0);
  for (int i = 0; i < kSteps; ++i) ++turns[rotation_step(entries)];
  for (std::size_t i = 0; i < powers.size(); ++i) {
    const int expected = static_cast<int>(powers[i]) * 100;
    EXPECT_NEAR(turns[i], expected, 2) << "validator " << i;
  }
  // Priorities always sum to their start, so nothing drifts.
  std::int64_t sum = 0;
  for (const RotationEntry& e : entries) sum += e.priority;
  EXPECT_EQ(sum, 0);
}

// With one validator the power added and the total charged cancel, so the priority never moves.
TEST(Rotation, SingleValidatorAlwaysProposesAndKeepsItsPriority) {
  std::vector<RotationEntry> one = {{-3, 7}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(rotation_step(one), 0u);
    EXPECT_EQ(one[0].priority, -3);
  }
  EXPECT_EQ(set_of({7}, {-3}).proposer(12345), 0);
}

// For powers 1 and 3, priorities 0,0 go to 1,3 and validator 1 wins, leaving 1,-1. Then 2,2 ties
// and 0 wins, leaving -2,2, and the pattern 1,0,1,1 repeats. proposer works from the stored
// priorities without changing the set, as the final check confirms.
TEST(ValidatorSet, ProposerOfEachRound) {
  struct Case {
    const char* name;
    ValidatorSet set;
    std::vector<ValidatorIndex> proposers;  // rounds 0, 1, 2, ...
  };
  const Case cases[] = {
      {"equal powers take turns in order", set_of({5, 5, 5, 5}), {0, 1, 2, 3, 0, 1, 2, 3}},
      {"power 1 and 3", set_of({1, 3}), {1, 0, 1, 1, 1, 0, 1, 1}},
      {"stored priorities pick the start", set_of({1, 1, 1}, {-1, -1, 2}), {2, 0, 1, 2}},
  };
  for (const Case& c : cases) {
    const ValidatorSet before = c.set;
    for (std::uint32_t r = 0; r < c.proposers.size(); ++r) {
      EXPECT_EQ(c.set.proposer(r), c.proposers[r]) << c.name << " round " << r;
    }
    EXPECT_EQ(c.set, before) << c.name;
  }
}

}  // namespace
}  // namespace l1::validators
