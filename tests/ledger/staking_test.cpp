// Staking rules: Stake, Unstake and Rejoin, stake proofs, evidence and its
// penalty, missed blocks, release of unbonded coins and priority rotation.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>

#include "codec/hash.h"
#include "crypto/signature.h"
#include "ledger/staking/staking.h"
#include "validators/vote.h"

namespace l1::ledger {
namespace {

// Chain id for the staking context and for each proof and vote signed here.
constexpr std::uint32_t kChain = 0x1000'0042;
constexpr Amount kMinStake = 10'000'000'000;
constexpr std::uint64_t kUnbonding = 1'209'600'000;
// Context height and time; evidence at a later height is refused, and unbonding release times are
// counted from kTime.
constexpr std::uint64_t kHeight = 50;
// In ms; kUnbonding above is added to it for each release time.
constexpr std::uint64_t kTime = 1'700'000'000'000;

using validators::VoteStep;

// Address with every byte set to b, used as validator owners and stakers.
crypto::Address owner(std::uint8_t b) {
  crypto::Address a;
  a.fill(b);
  return a;
}

// Real ML-DSA-65 validator keys, derived once.
const crypto::Keypair& keypair(std::size_t i) {
  static const std::vector<crypto::Keypair> keys = [] {
    std::vector<crypto::Keypair> out;
    for (std::uint8_t k = 0; k < 4; ++k) {
      crypto::Seed seed;
      seed.fill(static_cast<std::uint8_t>(0xa0 + k));
      out.push_back(crypto::Keypair::from_seed(crypto::SchemeId::kMlDsa65, seed));
    }
    return out;
  }();
  return keys.at(i);
}
// Single-key policy of keypair i; its address() is the validator address that Unstake, Unjail and
// evidence name.
crypto::AuthPolicy key(std::size_t i) { return crypto::AuthPolicy::single(keypair(i).public_key()); }

// Well-formed but made up, distinct for every n; never signs.
crypto::AuthPolicy fake_key(std::uint16_t n) {
  // n goes into the first two bytes, so up to 65,536 distinct keys; none has a private key, so
  // these records never sign.
  Bytes bytes(crypto::public_key_length(crypto::SchemeId::kMlDsa65), 0xee);
  bytes[0] = static_cast<std::uint8_t>(n);
  bytes[1] = static_cast<std::uint8_t>(n >> 8);
  return crypto::AuthPolicy::single({crypto::SchemeId::kMlDsa65, std::move(bytes)});
}

// A chain other than kChain gives a proof that the Stake check rejects.
std::vector<crypto::IndexedSig> proof(std::size_t validator, const crypto::Address& account,
                                      std::uint32_t chain = kChain) {
  return make_stake_proof(chain, account, std::span(&keypair(validator), 1), key(validator));
}

TxError err(TxErrorKind kind) { return TxError::of(kind); }

class Staking : public ::testing::Test {
 protected:
  // Params in positional order, with max_missed_blocks 3 and the double-sign share 500 out of
  // 10,000; ctx is built from params, and the tests that change params later rely on that change
  // reaching ctx.
  Staking() : params{kMinStake, kUnbonding, 3, 500, 2000}, ctx{params, kHeight, kTime, kChain} {}

  // Records 0 and 1 use real keys 0 and 1 and belong to owners 0xa0, 0xa1.
  void two_validators() {
    // Fields in order: key, stake, owner, jailed, missed blocks, priority.
    registry.validators = {{key(0), 1'000'000, owner(0xa0), false, 0, 0},
                           {key(1), 2'000'000, owner(0xa1), false, 0, 0}};
  }

  // On success returns the amount taken from the sender's balance: the stake for Stake, 0 for
  // Unstake and Unjail.
  Result<Amount, TxError> act(const Action& action, const crypto::Address& sender) {
    return apply_staking_action(registry, action, sender, ctx);
  }

  // On error nothing may change.
  void expect_refused(const Action& action, const crypto::Address& sender, TxError expected) {
    const Registry before = registry;
    auto result = act(action, sender);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), expected);
    EXPECT_EQ(registry, before);
  }

  Params params;
  StakingContext ctx;
  Registry registry;
};

TEST(StakeProof, MessageCoversChainIdAndAccount) {
  const crypto::Address account = owner(7);
  Bytes input(36, 0);
  input[0] = 0x42;
  input[3] = 0x10;
  std::copy(account.begin(), account.end(), input.begin() + 4);
  EXPECT_EQ(stake_proof_message(kChain, account), codec::hash(codec::Tag::kStakeProof, input));
  EXPECT_TRUE(make_stake_proof(kChain, account, {}, key(0)).empty());
  const auto sigs = proof(0, account);
  EXPECT_TRUE(crypto::verify(key(0), stake_proof_message(kChain, account), sigs));
  EXPECT_FALSE(crypto::verify(key(0), stake_proof_message(kChain + 1, account), sigs));
}

TEST_F(Staking, NewValidatorNeedsMinStakeRoomConsentAndAFreeKey) {
  two_validators();
  const crypto::Address alice = owner(0x01);
  const Stake good{key(2), kMinStake, proof(2, alice)};
  // Copies the valid stake, applies one change and wraps it as an Action.
  auto with = [&](auto change) {
    Stake s = good;
    change(s);
    return Action{s};
  };

  // The refusals below run in this order, each with only one thing wrong; the bad key is found
  // before the amount.
  expect_refused(with([](Stake& s) { s.validator_policy.threshold = 0; }), alice,
                 err(TxErrorKind::kBadValidatorKey));
  expect_refused(with([](Stake& s) { s.amount = kMinStake - 1; }), alice, err(TxErrorKind::kStakeTooSmall));
  expect_refused(with([&](Stake& s) { s.proof = proof(2, owner(0x02)); }), alice, err(TxErrorKind::kBadStakeProof));
  expect_refused(with([&](Stake& s) { s.proof = proof(2, alice, kChain + 1); }), alice,
                 err(TxErrorKind::kBadStakeProof));
  // A proof by a different validator key does not count for key 2.
  expect_refused(with([&](Stake& s) { s.proof = proof(3, alice); }), alice, err(TxErrorKind::kBadStakeProof));

  // An unbonding entry still holding key 2 blocks it, whatever the owner.
  registry.unbonding.push_back({owner(0x09), 5, kTime + 1, key(2), 10});
  expect_refused(Action{good}, alice, err(TxErrorKind::kValidatorKeyUnbonding));
  registry.unbonding.clear();

  registry.tombstoned.push_back(key(2).address());
  expect_refused(Action{good}, alice, err(TxErrorKind::kTombstoned));
  registry.tombstoned.clear();

  // Joins behind the active stake; jailed stake does not count.
  registry.validators[1].jailed = true;
  auto taken = act(good, alice);
  ASSERT_TRUE(taken.ok()) << taken.error();
  EXPECT_EQ(taken.value(), kMinStake);
  ASSERT_EQ(registry.validators.size(), 3u);
  // Priority -1,000,000 is minus the active stake; record 1 is jailed, so only record 0's
  // 1,000,000 counts.
  EXPECT_EQ(registry.validators[2], (ValidatorRecord{key(2), kMinStake, alice, false, 0, -1'000'000}));
}

TEST_F(Staking, MinStakeMessageHoldsWhateverMinStakeIs) {
  params.min_stake = 5;
  expect_refused(Stake{key(0), 4, proof(0, owner(1))}, owner(1), err(TxErrorKind::kStakeTooSmall));
  // The refusal text stays the same whatever params.min_stake is.
  EXPECT_EQ(err(TxErrorKind::kStakeTooSmall).text(), "a new validator must lock at least 10,000 coins");
  EXPECT_TRUE(act(Stake{key(0), 5, proof(0, owner(1))}, owner(1)).ok());
}

TEST_F(Staking, TopUpOfAnExistingValidator) {
  two_validators();
  // No proof is needed once the key is staked.
  EXPECT_EQ(act(Stake{key(0), 1, {}}, owner(0xa0)).value(), 1u);
  EXPECT_EQ(registry.validators[0].stake, 1'000'001u);
  expect_refused(Stake{key(0), 0, {}}, owner(0xa0), err(TxErrorKind::kStakeTooSmall));
  expect_refused(Stake{key(0), 10, {}}, owner(0xa1), err(TxErrorKind::kNotValidatorOwner));
  // 1,000,000 + kMax - 999,999 is kMax + 1.
  expect_refused(Stake{key(0), std::numeric_limits<Amount>::max() - 999'999, {}}, owner(0xa0),
                 err(TxErrorKind::kOverflow));
}

TEST_F(Staking, The257thRecordIsRefusedEvenWithJailedRecords) {
  for (std::uint16_t i = 0; i < 256; ++i) {
    // 256 records, every other one jailed; jailed records still take up room.
    registry.validators.push_back({fake_key(i), 1'000, owner(1), i % 2 == 0, 0, 0});
  }
  expect_refused(Stake{key(0), kMinStake, proof(0, owner(1))}, owner(1), err(TxErrorKind::kValidatorSetFull));
  // With 255 records there is room again.
  registry.validators.pop_back();
  EXPECT_TRUE(act(Stake{key(0), kMinStake, proof(0, owner(1))}, owner(1)).ok());
}

TEST_F(Staking, UnstakeMovesTheStakeToUnbonding) {
  two_validators();
  const crypto::Address v0 = key(0).address();
  expect_refused(Unstake{key(2).address()}, owner(0xa0), err(TxErrorKind::kUnknownValidator));
  expect_refused(Unstake{v0}, owner(0xa1), err(TxErrorKind::kNotValidatorOwner));

  // Returns 0: nothing comes from the balance, and the stake moves to an unbonding entry released
  // at kTime + kUnbonding, with the height it left at.
  EXPECT_EQ(act(Unstake{v0}, owner(0xa0)).value(), 0u);
  ASSERT_EQ(registry.validators.size(), 1u);
  ASSERT_EQ(registry.unbonding.size(), 1u);
  EXPECT_EQ(registry.unbonding[0], (UnbondingEntry{owner(0xa0), 1'000'000, kTime + kUnbonding, key(0), kHeight}));

  // The last active validator stays.
  expect_refused(Unstake{key(1).address()}, owner(0xa1), err(TxErrorKind::kLastValidator));
}

TEST_F(Staking, JailedValidatorMayLeaveWhileOneOtherIsActive) {
  two_validators();
  registry.validators[0].jailed = true;
  // Adding kUnbonding would pass the u64 maximum.
  ctx.time = std::numeric_limits<std::uint64_t>::max() - 1;
  ASSERT_TRUE(act(Unstake{key(0).address()}, owner(0xa0)).ok());
  EXPECT_EQ(registry.unbonding[0].release_ms, std::numeric_limits<std::uint64_t>::max());  // saturates
}

TEST_F(Staking, RejoinOnlyWhenSetAside) {
  two_validators();
  const crypto::Address v1 = key(1).address();
  expect_refused(Unjail{v1}, owner(0xa1), err(TxErrorKind::kNotJailed));
  expect_refused(Unjail{v1}, owner(0xa0), err(TxErrorKind::kNotValidatorOwner));
  expect_refused(Unjail{key(3).address()}, owner(0xa1), err(TxErrorKind::kUnknownValidator));

  registry.validators[1].jailed = true;
  registry.validators[1].missed = 2;
  registry.validators[1].priority = 77;
  // Returns 0 and clears the missed count; the priority is reset to minus the active stake, which
  // counts only record 0, since record 1 was still jailed.
  EXPECT_EQ(act(Unjail{v1}, owner(0xa1)).value(), 0u);
  EXPECT_EQ(registry.validators[1], (ValidatorRecord{key(1), 2'000'000, owner(0xa1), false, 0, -1'000'000}));
}

TEST_F(Staking, TombstonedKeyCanNeverStakeAgain) {
  registry.tombstoned.push_back(key(0).address());
  expect_refused(Stake{key(0), kMinStake, proof(0, owner(1))}, owner(1), err(TxErrorKind::kTombstoned));
}

// Missed blocks with max_missed_blocks 3 over a three-validator set.
class MissedBlocks : public Staking {
 protected:
  void SetUp() override {
    // Three equal active records at indexes 0 to 2; set is the voting set made from them, and its
    // indexes are what a Commit names.
    for (std::uint16_t i = 0; i < 3; ++i) registry.validators.push_back({fake_key(i), 100, owner(1), false, 0, 0});
    set = validator_set_of(registry);
  }
  // A commit with an empty signature at each given index; only the indexes are used.
  static validators::Commit signed_by(std::initializer_list<validators::ValidatorIndex> who) {
    validators::Commit c;
    for (auto i : who) c.signatures.push_back({i, {}});
    return c;
  }
  validators::ValidatorSet set;
};

TEST_F(MissedBlocks, ThirdMissJailsAndAPresenceResets) {
  // Returns true when any record changed.
  EXPECT_TRUE(update_missed_blocks(registry, params, set, signed_by({0, 1})));
  EXPECT_TRUE(update_missed_blocks(registry, params, set, signed_by({0, 1})));
  EXPECT_EQ(registry.validators[2].missed, 2u);
  EXPECT_TRUE(update_missed_blocks(registry, params, set, signed_by({0, 1, 2})));
  EXPECT_EQ(registry.validators[2].missed, 0u);
  // Everyone signed and the counts were already 0, so nothing changed.
  EXPECT_FALSE(update_missed_blocks(registry, params, set, signed_by({0, 1, 2})));

  for (int i = 0; i < 2; ++i) update_missed_blocks(registry, params, set, signed_by({0, 1}));
  EXPECT_FALSE(registry.validators[2].jailed);
  update_missed_blocks(registry, params, set, signed_by({0, 1}));
  // The third miss jails it, resets the count and takes it out of the voting set.
  EXPECT_TRUE(registry.validators[2].jailed);
  EXPECT_EQ(registry.validators[2].missed, 0u);
  EXPECT_EQ(validator_set_of(registry).size(), 2u);
}

TEST_F(MissedBlocks, LastActiveValidatorIsNeverJailed) {
  // Nobody signs: the first two are set aside, the third is the last one left.
  for (int i = 0; i < 3; ++i) update_missed_blocks(registry, params, set, signed_by({}));
  EXPECT_TRUE(registry.validators[0].jailed);
  EXPECT_TRUE(registry.validators[1].jailed);
  EXPECT_FALSE(registry.validators[2].jailed);
  EXPECT_EQ(registry.validators[2].missed, 3u);
  update_missed_blocks(registry, params, set, signed_by({}));
  // Its count keeps going up past the limit, but it is not jailed.
  EXPECT_FALSE(registry.validators[2].jailed);
  EXPECT_EQ(registry.validators[2].missed, 4u);
}

TEST_F(MissedBlocks, UnknownPoliciesAndIndexesAreSkipped) {
  validators::ValidatorSet other = set;
  // The voting set's record 0 now names a policy that the registry does not hold.
  other.validators[0].policy = fake_key(99);  // no longer in the registry
  registry.validators[0].missed = 1;
  registry.validators[1].missed = 1;
  const Registry before = registry;
  // Index 7 is outside the set and is skipped; the call returns true because record 1's count
  // drops from 1 to 0.
  EXPECT_TRUE(update_missed_blocks(registry, params, other, signed_by({1, 2, 7})));
  EXPECT_EQ(registry.validators[0], before.validators[0]);
  // Nothing changes any more, so false.
  EXPECT_FALSE(update_missed_blocks(registry, params, other, signed_by({1, 2})));
}

TEST(Release, DueEntriesLeaveInOrderAndZeroAmountsAreNotCredited) {
  Registry registry;
  // Fields: owner, amount, release time in ms, key, height it left.
  registry.unbonding = {{owner(1), 10, 100, fake_key(1), 1},
                        {owner(2), 20, 101, fake_key(2), 1},
                        {owner(3), 0, 50, fake_key(3), 1},
                        {owner(4), 40, 99, fake_key(4), 1},
                        {owner(5), 50, 200, fake_key(5), 1}};
  // Due entries are those with release time at most 100, so 100 is included; the zero entry is
  // removed but not listed.
  const auto released = release_unbonding(registry, 100);
  const std::vector<std::pair<crypto::Address, Amount>> expected = {{owner(1), 10}, {owner(4), 40}};
  EXPECT_EQ(released, expected);
  ASSERT_EQ(registry.unbonding.size(), 2u);
  EXPECT_EQ(registry.unbonding[0].owner, owner(2));
  // Remaining entries keep their order.
  EXPECT_EQ(registry.unbonding[1].owner, owner(5));
}

TEST(Priorities, RotationSkipsJailedRecords) {
  Registry registry;
  registry.validators = {{fake_key(0), 10, owner(1), false, 0, 0},
                         {fake_key(1), 30, owner(1), true, 0, 5},
                         {fake_key(2), 20, owner(1), false, 0, 0}};
  // The jailed record neither gains nor pays: its priority stays at 5.
  rotate_priorities(registry);
  // Total 30: both gain their power, the greater (20) pays the total.
  EXPECT_EQ(registry.validators[0].priority, 10);
  EXPECT_EQ(registry.validators[1].priority, 5);
  EXPECT_EQ(registry.validators[2].priority, -10);
}

class EvidenceRules : public Staking {
 protected:
  using Staking::expect_refused;
  void SetUp() override { two_validators(); }

  static EvidenceVote vote(std::size_t signer, std::optional<Hash32> block, std::uint64_t height = 40,
                           std::uint32_t round = 1, VoteStep step = VoteStep::kPrecommit) {
    // Signs the same vote hash that the consensus votes use, so the votes check against the
    // validator's key.
    const Hash32 message = validators::vote_hash(kChain, step, height, round, block);
    return EvidenceVote{step, height, round, block,
                        crypto::sign_with(std::span(&keypair(signer), 1), key(signer), message)};
  }
  static Hash32 block_hash(std::uint8_t b) {
    Hash32 h;
    h.fill(b);
    return h;
  }
  // Two precommits at height 40, round 1, for different blocks.
  Evidence double_sign(std::size_t validator) const {
    return {key(validator).address(), vote(validator, block_hash(1)), vote(validator, block_hash(2))};
  }

  void expect_refused(const Evidence& evidence, const std::string& reason) {
    const Registry before = registry;
    auto result = apply_evidence(registry, ctx, evidence);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), reason);
    EXPECT_EQ(registry, before);
  }
};

TEST_F(EvidenceRules, ChecksInOrder) {
  const crypto::Address v0 = key(0).address();
  const EvidenceVote first = vote(0, block_hash(1));
  // Votes at kHeight + 1, past the context height.
  expect_refused({v0, vote(0, block_hash(1), kHeight + 1), vote(0, block_hash(2), kHeight + 1)},
                 "the votes are for a height the chain has not reached");
  // Round 2 differs from round 1.
  expect_refused({v0, first, vote(0, block_hash(2), 40, 2)}, "the two votes are not for the same height, round and step");
  expect_refused({v0, first, vote(0, block_hash(2), 40, 1, VoteStep::kPrevote)},
                 "the two votes are not for the same height, round and step");
  expect_refused({v0, first, first}, "the two votes agree");
  // Two nil votes are the same vote.
  expect_refused({v0, vote(0, std::nullopt), vote(0, std::nullopt)}, "the two votes agree");
  // Key 2 is neither in the set nor unbonding.
  expect_refused({key(2).address(), vote(2, block_hash(1)), vote(2, block_hash(2))},
                 "validator had nothing at stake at that height");
  // Signed by someone else under the named validator's address.
  expect_refused({v0, first, vote(1, block_hash(2))}, "a vote in the evidence is not signed by the validator");

  registry.tombstoned.push_back(v0);
  // Even for a tombstoned key, agreeing votes are refused for that reason.
  expect_refused({v0, first, first}, "the two votes agree");  // agreement is checked first
  expect_refused(double_sign(0), "validator already punished");
}

TEST_F(EvidenceRules, Slash500OfAMillionAndTombstone) {
  // Share 500 of 10,000 on 1,000,000 is 50,000; the remaining 950,000 goes to unbonding and the
  // key is tombstoned.
  ASSERT_TRUE(apply_evidence(registry, ctx, double_sign(0)).ok());
  ASSERT_EQ(registry.validators.size(), 1u);
  EXPECT_EQ(registry.validators[0].key, key(1));
  ASSERT_EQ(registry.unbonding.size(), 1u);
  EXPECT_EQ(registry.unbonding[0], (UnbondingEntry{owner(0xa0), 950'000, kTime + kUnbonding, key(0), kHeight}));
  EXPECT_EQ(registry.slashed, 50'000u);
  EXPECT_EQ(registry.tombstoned, std::vector<crypto::Address>{key(0).address()});
  // The same evidence again.
  expect_refused(double_sign(0), "validator already punished");
}

TEST_F(EvidenceRules, ShareAbove10000TakesEverything) {
  // Shares above 10,000 are treated as 10,000.
  params.double_sign_slash = 20'000;
  ASSERT_TRUE(apply_evidence(registry, ctx, double_sign(1)).ok());
  EXPECT_EQ(registry.unbonding[0].amount, 0u);
  EXPECT_EQ(registry.slashed, 2'000'000u);
}

TEST_F(EvidenceRules, OnlyVotingValidatorCannotBeRemoved) {
  // With record 1 jailed, record 0 is the only voting one.
  registry.validators[1].jailed = true;
  expect_refused(double_sign(0), "the only voting validator cannot be removed");
  // A jailed validator can still be punished.
  EXPECT_TRUE(apply_evidence(registry, ctx, double_sign(1)).ok());
}

TEST_F(EvidenceRules, UnbondingCoinsAnswerForVotesCastBeforeTheyLeft) {
  // Key 2 left at height 40 (the votes' height), key 3 at 39 (before them).
  registry.unbonding = {{owner(0xb2), 1'000'000, kTime, key(2), 40},
                        {owner(0xb3), 1'000'000, kTime, key(3), 39},
                        {owner(0xb2), 3'000, kTime, key(2), 45}};
  expect_refused({key(3).address(), vote(3, block_hash(1)), vote(3, block_hash(2))},
                 "validator had nothing at stake at that height");

  ASSERT_TRUE(apply_evidence(registry, ctx, {key(2).address(), vote(2, block_hash(1)), vote(2, block_hash(2))}).ok());
  EXPECT_EQ(registry.unbonding[0].amount, 950'000u);
  EXPECT_EQ(registry.unbonding[1].amount, 1'000'000u);
  // 5 percent of 3,000 is 150, so 50,000 + 150 = 50,150 in all; the entry that left at 39 is not
  // touched.
  EXPECT_EQ(registry.unbonding[2].amount, 2'850u);
  EXPECT_EQ(registry.slashed, 50'150u);
  EXPECT_EQ(registry.validators.size(), 2u);
  EXPECT_EQ(registry.tombstoned, std::vector<crypto::Address>{key(2).address()});
}

TEST_F(EvidenceRules, StakeAfterUnstakeWaitsForRelease) {
  ASSERT_TRUE(act(Unstake{key(0).address()}, owner(0xa0)).ok());
  expect_refused(Stake{key(0), kMinStake, proof(0, owner(0xa0))}, owner(0xa0),
                 err(TxErrorKind::kValidatorKeyUnbonding));
  // At the release time the entry is paid out and key 0 is free to stake again.
  release_unbonding(registry, kTime + kUnbonding);
  EXPECT_TRUE(act(Stake{key(0), kMinStake, proof(0, owner(0xa0))}, owner(0xa0)).ok());
}

}  // namespace
}  // namespace l1::ledger
