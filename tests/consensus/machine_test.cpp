// The consensus state machine, scenario by scenario, named after what each
// protects. Four equal stand-in validators unless a case says otherwise; the
// machine is validator 0, which proposes round 0 (and 4, 8, ...).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "consensus/machine.h"
#include "machine_fixture.h"
#include "stand_in.h"

namespace l1::consensus {
namespace {

using testing::Check;
using testing::MachineHarness;
using testing::P;
using testing::Precommit;
using testing::Prevote;
using testing::Timeout;
using validators::VoteStep;
using Lines = std::vector<std::string>;

// With equal powers of 1, round r's proposer is r mod 4. A quorum is 3 votes (more than two
// thirds), and more than a third is 2 votes.
const std::vector<validators::Power> kFourEqual = {1, 1, 1, 1};

// With one validator, its own prevote and precommit already form a quorum, so a single check
// carries it from proposal to decision.
TEST(MachineLiveness, OneValidatorDecidesInOnePass) {
  MachineHarness h({5}, 0);
  h.start();
  h.machine().check(h.callbacks());
  EXPECT_EQ(h.drain(), (Lines{"proposal r0 own0", "prevote r0 own0", "timeout r0 prevote", "precommit r0 own0",
                              "decided own0 r0 x1"}));
  EXPECT_FALSE(h.machine().running());
  EXPECT_EQ(h.judged("own0"), 0);  // its own block needs no judgement
}

// Validator 0 proposes own0 at start. Prevotes from validators 1 and 2 plus its own make 3 of 4,
// so it precommits. Precommits from 2 and 3 then bring the total to 3, and it decides.
TEST(MachineLiveness, DecisionCarriesACommitThatVerifies) {
  MachineHarness h(kFourEqual, 0);
  h.start();
  h.run({Check(), Prevote(1, 0, "own0"), Prevote(2, 0, "own0"), Check(), Precommit(2, 0, "own0"),
         Precommit(3, 0, "own0"), Check()});
  const std::vector<Output> out = h.machine().take_outputs();
  ASSERT_FALSE(out.empty());
  const auto* decided = std::get_if<Decided>(&out.back());
  ASSERT_NE(decided, nullptr);
  EXPECT_EQ(decided->commit.signatures.size(), 3u);
  // The commit must verify against the set by itself, as a peer would check it.
  EXPECT_TRUE(testing::stand_in_checker().verify_commit(h.set(), testing::kTestChain, testing::kTestHeight,
                                                        decided->block.hash(), decided->commit));
}

// Each case starts in round 1, step Propose, after round 0's precommit timeout. It runs its setup,
// clears the outputs and then delivers one timeout.
TEST(MachineTimeouts, StaleOnesAreIgnoredAndPrecommitTimeoutsEndTheRound) {
  struct Case {
    const char* name;
    std::vector<testing::Act> before;
    testing::Act timeout;
    Lines outputs;
    std::uint32_t round;
    Step step;
  };
  const Case cases[] = {
      {"propose timeout prevotes nil", {}, Timeout(Step::kPropose, 1), {"prevote r1 nil"}, 1, Step::kPrevote},
      {"prevote timeout precommits nil",
       {Timeout(Step::kPropose, 1)},
       Timeout(Step::kPrevote, 1),
       {"precommit r1 nil"},
       1,
       Step::kPrecommit},
      {"precommit timeout moves on even in step Propose", {}, Timeout(Step::kPrecommit, 1), {"timeout r2 propose"}, 2,
       Step::kPropose},
      {"propose timeout of an old round is ignored", {Timeout(Step::kPrecommit, 1)}, Timeout(Step::kPropose, 1), {}, 2,
       Step::kPropose},
      {"prevote timeout in step Propose does nothing", {}, Timeout(Step::kPrevote, 1), {}, 1, Step::kPropose},
      {"propose timeout after prevoting does nothing",
       {Timeout(Step::kPropose, 1)},
       Timeout(Step::kPropose, 1),
       {},
       1,
       Step::kPrevote},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MachineHarness h(kFourEqual, 0);
    h.start();
    h.run({Timeout(Step::kPrecommit, 0)});  // round 1, proposed by validator 1
    h.run(c.before);
    h.drain();
    h.run({c.timeout});
    EXPECT_EQ(h.drain(), c.outputs);
    EXPECT_EQ(h.machine().round(), c.round);
    EXPECT_EQ(h.machine().step(), c.step);
  }
}

// The machine is validator 1. A timeout for the next height, and any timeout after stop(), leave
// the round and the outputs unchanged.
TEST(MachineTimeouts, OtherHeightsAndDecidedHeightsIgnoreTimeouts) {
  MachineHarness h(kFourEqual, 1);
  h.start();
  h.drain();
  h.machine().on_timeout(Step::kPrecommit, testing::kTestHeight + 1, 0, h.callbacks());
  EXPECT_EQ(h.machine().round(), 0u);
  h.machine().stop();
  h.machine().on_timeout(Step::kPrecommit, testing::kTestHeight, 0, h.callbacks());
  EXPECT_EQ(h.machine().round(), 0u);
  EXPECT_TRUE(h.drain().empty());
}

// Votes of a later round from validators holding more than a third of the power move the machine
// to that round. With powers 1, 1, 1, 4 (total 7), validator 3's 4 exceeds 7/3. With powers 1, 1,
// 1, 3, 3 (total 9), validator 3's 3 is exactly a third and does not.
TEST(MachineRoundSkip, MoreThanAThirdInALaterRoundPullsTheNodeThere) {
  struct Case {
    const char* name;
    std::vector<validators::Power> powers;
    std::vector<testing::Act> votes;
    std::uint32_t round;
  };
  const Case cases[] = {
      {"one of four validators is not enough", kFourEqual, {Prevote(1, 5, "")}, 2},
      {"prevote and precommit count together", kFourEqual, {Prevote(1, 5, ""), Precommit(2, 5, "")}, 5},
      {"one validator's two votes count once", kFourEqual, {Prevote(1, 5, ""), Precommit(1, 5, "")}, 2},
      {"a heavy validator alone", {1, 1, 1, 4}, {Prevote(3, 5, "")}, 5},
      {"exactly a third is not more than a third", {1, 1, 1, 3, 3}, {Prevote(3, 5, "")}, 2},
      {"the highest qualifying round wins",
       kFourEqual,
       {Prevote(1, 4, ""), Prevote(2, 4, ""), Prevote(1, 7, ""), Precommit(3, 7, "")},
       7},
      {"round current + 100 is filed", kFourEqual, {Prevote(1, 102, ""), Prevote(2, 102, "")}, 102},
      {"round current + 101 is ignored", kFourEqual, {Prevote(1, 103, ""), Prevote(2, 103, "")}, 2},
      {"earlier rounds do not pull back", kFourEqual, {Prevote(1, 1, ""), Prevote(2, 1, "")}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MachineHarness h(c.powers, 0);
    h.start();
    // Two precommit timeouts put the machine in round 2, so both later and earlier rounds can be
    // tried.
    h.run({Timeout(Step::kPrecommit, 0), Timeout(Step::kPrecommit, 1)});
    ASSERT_EQ(h.machine().round(), 2u);
    h.run(c.votes);
    h.run({Check()});
    EXPECT_EQ(h.machine().round(), c.round);
  }
}

// Round 3's proposal is accepted because it lies within 100 rounds. It carries no voting power, so
// the machine stays in round 0.
TEST(MachineRoundSkip, AProposalAloneDoesNotPullTheNode) {
  MachineHarness h(kFourEqual, 0);
  h.start();
  EXPECT_EQ(h.run({P(3, "b"), Check()}), std::vector<bool>{true});
  EXPECT_EQ(h.machine().round(), 0u);
}

// Validator 0 locks on "b" in round 1 and moves to round 2 (proposer 2).
const std::vector<testing::Act> kLockedOnBInRound1 = {
    Timeout(Step::kPrecommit, 0), P(1, "b"), Prevote(1, 1, "b"), Prevote(2, 1, "b"), Check(),
    Timeout(Step::kPrecommit, 1)};

// Each case clears the outputs after its prefix, then compares the script's outputs and the lock
// left behind.
TEST(MachineLocking, LockedNodesPrevoteOnlyWhatTheLockAllows) {
  struct Case {
    const char* name;
    std::vector<testing::Act> prefix;
    std::vector<testing::Act> script;
    Lines outputs;
    std::optional<std::string> locked;  // block name of the lock afterwards
  };
  // In the polka-at-the-lock-round case, validators 1 and 2 already prevoted b in round 1, so
  // their prevotes for c raise evidence. Still, 1, 2 and 3 give c 3 of 4 in round 1, which is
  // enough to prevote c while the lock stays on b.
  const Case cases[] = {
      {"a fresh proposal of another block gets nil", kLockedOnBInRound1, {P(2, "c"), Check()}, {"prevote r2 nil"}, "b"},
      {"a fresh proposal of the locked block gets it", kLockedOnBInRound1, {P(2, "b"), Check()}, {"prevote r2 b"}, "b"},
      {"a re-proposal waits for its polka", kLockedOnBInRound1, {P(2, "c", 1), Check()}, {}, "b"},
      {"a re-proposal with a polka at the lock round gets it",
       kLockedOnBInRound1,
       {P(2, "c", 1), Prevote(3, 1, "c"), Prevote(1, 1, "c"), Prevote(2, 1, "c"), Check()},
       {"evidence v1", "evidence v2", "prevote r2 c"},
       "b"},
      {"a polka for a newer block moves the lock",
       kLockedOnBInRound1,
       {P(2, "c"), Check(), Prevote(1, 2, "c"), Prevote(2, 2, "c"), Prevote(3, 2, "c"), Check()},
       {"prevote r2 nil", "timeout r2 prevote", "precommit r2 c"},
       "c"},
      {"a polka for nil precommits nil and keeps the lock",
       kLockedOnBInRound1,
       {P(2, "c"), Check(), Prevote(1, 2, ""), Prevote(2, 2, ""), Check()},
       {"prevote r2 nil", "timeout r2 prevote", "precommit r2 nil"},
       "b"},
      {"an invalid block gets nil, and no lock follows its polka",
       {Timeout(Step::kPrecommit, 0)},
       {P(1, "bad"), Check(), Prevote(1, 1, "bad"), Prevote(2, 1, "bad"), Prevote(3, 1, "bad"), Check()},
       {"prevote r1 nil", "timeout r1 prevote"},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MachineHarness h(kFourEqual, 0);
    h.start();
    h.run(c.prefix);
    h.drain();
    h.run(c.script);
    EXPECT_EQ(h.drain(), c.outputs);
    // Only a precommit moves the lock, so prevoting a re-proposal leaves it on b.
    if (c.locked) {
      ASSERT_TRUE(h.machine().locked().has_value());
      EXPECT_EQ(h.machine().locked()->block, h.hash(*c.locked));
    } else {
      EXPECT_FALSE(h.machine().locked().has_value());
    }
  }
}

TEST(MachineLocking, LockedLaterThanTheValidRoundPrevotesNil) {
  MachineHarness h(kFourEqual, 0);
  h.start();
  h.run(kLockedOnBInRound1);
  // Lock again on b in round 2, then round 3 (proposer 3) re-proposes c from
  // round 1, where c had a polka (validators 1 and 2 signed two ways).
  h.run({P(2, "b"), Check(), Prevote(1, 2, "b"), Prevote(3, 2, "b"), Check(), Timeout(Step::kPrecommit, 2)});
  // The lock is now at round 2, later than the re-proposal's valid round of 1.
  ASSERT_EQ(h.machine().locked()->round, 2u);
  h.drain();
  // Round 1's polka for c is older than the lock, so the machine prevotes nil even though c had 3
  // of 4 there.
  h.run({P(3, "c", 1), Prevote(1, 1, "c"), Prevote(2, 1, "c"), Prevote(3, 1, "c"), Check()});
  EXPECT_EQ(h.drain(), (Lines{"evidence v1", "evidence v2", "prevote r3 nil"}));
}

TEST(MachineLocking, ProposerReoffersItsValidBlockWithItsRound) {
  // Validator 0 proposes round 4; it saw a polka for b in round 1.
  MachineHarness h(kFourEqual, 0);
  h.start();
  h.run(kLockedOnBInRound1);
  h.drain();
  // The precommit timeouts of rounds 2 and 3 lead to round 4, which validator 0 proposes.
  h.run({Timeout(Step::kPrecommit, 2), Timeout(Step::kPrecommit, 3)});
  // Its own polka record lets it prevote the re-proposal at once.
  EXPECT_EQ(h.drain(), (Lines{"timeout r3 propose", "proposal r4 b vr1", "prevote r4 b"}));
  EXPECT_EQ(h.builds(), 1);  // only round 0's block was built
}

// b is proposed in both round 1 and round 2, yet the judge is asked only once, because the verdict
// is kept per block hash for the height. In round 2, prevotes from 1 and 2 plus its own make the
// polka.
TEST(MachineJudging, ABlockIsJudgedOncePerHeight) {
  MachineHarness h(kFourEqual, 0);
  h.start();
  h.run({Timeout(Step::kPrecommit, 0), P(1, "b"), Check(), Timeout(Step::kPrevote, 1), Timeout(Step::kPrecommit, 1),
         P(2, "b"), Check(), Prevote(1, 2, "b"), Prevote(2, 2, "b"), Check(), Precommit(1, 2, "b"),
         Precommit(2, 2, "b"), Check()});
  EXPECT_EQ(h.drain().back(), "decided b r2 x3");
  EXPECT_EQ(h.judged("b"), 1);
}

// The machine is in round 3 when round 1's precommits for b arrive. Three of four for a block
// known from round 1's proposal decide it at round 1.
TEST(MachineDecide, PrecommitsOfAnEarlierRoundDecideLate) {
  MachineHarness h(kFourEqual, 0);
  h.start();
  h.run({Timeout(Step::kPrecommit, 0), P(1, "b"), Timeout(Step::kPrecommit, 1), Timeout(Step::kPrecommit, 2)});
  h.drain();
  h.run({Precommit(1, 1, "b"), Precommit(2, 1, "b"), Precommit(3, 1, "b"), Check()});
  EXPECT_EQ(h.drain(), (Lines{"decided b r1 x3"}));
}

// Three precommits for "bad" reach a quorum, but that block was judged invalid. Precommits for nil
// and for an unknown block cannot decide either, so the machine keeps running.
TEST(MachineDecide, NeverDecidesABlockJudgedInvalidOrUnknown) {
  MachineHarness h(kFourEqual, 0);
  h.start();
  h.run({Timeout(Step::kPrecommit, 0), P(1, "bad"), Precommit(1, 1, "bad"), Precommit(2, 1, "bad"),
         Precommit(3, 1, "bad"), Precommit(1, 1, ""), Precommit(2, 1, "unknown"), Check()});
  for (const std::string& line : h.drain()) EXPECT_EQ(line.rfind("decided", 0), std::string::npos) << line;
  EXPECT_TRUE(h.machine().running());
}

// The machine is validator 3. In each case it first accepts validator 0's round 0 proposal, then
// is handed one more proposal.
TEST(MachineProposals, AcceptanceRules) {
  struct Case {
    const char* name;
    std::function<Proposal(MachineHarness&)> make;
    bool accepted;
  };
  const Case cases[] = {
      {"the round's proposer", [](MachineHarness& h) { return h.proposal(1, "b"); }, true},
      {"round current + 100", [](MachineHarness& h) { return h.proposal(100, "b"); }, true},
      {"round current + 101", [](MachineHarness& h) { return h.proposal(101, "b"); }, false},
      {"another validator than the round's proposer",
       [](MachineHarness& h) { return h.signed_proposal(2, 1, "b", std::nullopt); }, false},
      {"valid round below the round", [](MachineHarness& h) { return h.proposal(2, "b", 1); }, true},
      {"valid round equal to the round", [](MachineHarness& h) { return h.proposal(2, "b", 2); }, false},
      {"another height",
       [](MachineHarness& h) {
         Proposal p = h.proposal(1, "b");
         p.height += 1;
         // Signed again by round 1's proposer, so the height is the only thing wrong.
         p.signatures = testing::stand_in_sign(testing::stand_in_policy(1), proposal_hash(testing::kTestChain, p));
         return p;
       },
       false},
      {"a header of another height",
       [](MachineHarness& h) {
         Proposal p = h.proposal(1, "b");
         p.block.header.height += 1;
         p.signatures = testing::stand_in_sign(testing::stand_in_policy(1), proposal_hash(testing::kTestChain, p));
         return p;
       },
       false},
      {"roots that do not match the body",
       [](MachineHarness& h) {
         Proposal p = h.proposal(1, "b");
         // Flips one bit of the transaction root, so the header no longer matches the body.
         p.block.header.tx_root[0] ^= 1;
         p.signatures = testing::stand_in_sign(testing::stand_in_policy(1), proposal_hash(testing::kTestChain, p));
         return p;
       },
       false},
      {"a signature by another key",
       [](MachineHarness& h) {
         Proposal p = h.proposal(1, "b");
         // Validator 2's key signs a proposal that still names validator 1, round 1's proposer, as
         // its signer.
         p.signatures = testing::stand_in_sign(testing::stand_in_policy(2), proposal_hash(testing::kTestChain, p));
         return p;
       },
       false},
      {"a signature over another valid round",
       [](MachineHarness& h) {
         // Round 2's proposal is signed with no valid round and then given valid round 1, so the
         // signature covers a different value.
         Proposal p = h.proposal(2, "b");
         p.valid_round = 1;
         return p;
       },
       false},
      {"a second proposal for the round", [](MachineHarness& h) { return h.proposal(0, "c"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MachineHarness h(kFourEqual, 3);
    h.start();  // validator 0 proposes round 0; its proposal is handled below
    ASSERT_TRUE(h.machine().handle(h.proposal(0, "a")));
    EXPECT_EQ(h.machine().handle(c.make(h)), c.accepted);
  }
}

// A wrong proposer's proposal is rejected without taking round 1's slot. The first valid one is
// kept, and the later proposal of c is not even filed as a known block.
TEST(MachineProposals, TheFirstValidProposalOfARoundWins) {
  MachineHarness h(kFourEqual, 3);
  h.start();
  EXPECT_FALSE(h.machine().handle(h.signed_proposal(2, 1, "x", std::nullopt)));  // wrong proposer does not block
  EXPECT_TRUE(h.machine().handle(h.proposal(1, "b")));
  EXPECT_FALSE(h.machine().handle(h.proposal(1, "c")));
  EXPECT_EQ(h.machine().round_state(1)->proposal->block, h.hash("b"));
  EXPECT_EQ(h.machine().known_block(h.hash("c")), nullptr);
}

// Each case checks one validator's list for a single round and step. An exact repeat is rejected.
// A second value is accepted and raises evidence once, and further values are accepted without
// more evidence. A second vote naming an unknown block is rejected, while a first such vote is
// filed.
TEST(MachineEvidence, OnlyTheSecondConflictingVoteRaisesEvidence) {
  struct Case {
    const char* name;
    std::vector<testing::Act> votes;
    std::vector<bool> accepted;
    Lines outputs;
  };
  // Blocks a and b are known (proposals of rounds 0 and 1); z is not.
  const Case cases[] = {
      {"a repeated vote is ignored", {Prevote(1, 0, "a"), Prevote(1, 0, "a")}, {true, false}, {}},
      {"a second value raises evidence", {Prevote(1, 0, ""), Prevote(1, 0, "a")}, {true, true}, {"evidence v1"}},
      {"a third value raises none", {Prevote(1, 0, ""), Prevote(1, 0, "a"), Prevote(1, 0, "b")}, {true, true, true},
       {"evidence v1"}},
      {"a second vote for an unknown block is ignored", {Prevote(1, 0, "a"), Prevote(1, 0, "z")}, {true, false}, {}},
      {"a first vote for an unknown block is filed", {Prevote(1, 0, "z"), Prevote(1, 0, "a")}, {true, true},
       {"evidence v1"}},
      {"prevote and precommit are separate lists", {Prevote(1, 0, "a"), Precommit(1, 0, "")}, {true, true}, {}},
      {"different rounds are separate lists", {Prevote(1, 0, "a"), Prevote(1, 1, "b")}, {true, true}, {}},
      {"each validator is caught once",
       {Precommit(1, 0, ""), Precommit(2, 0, ""), Precommit(2, 0, "a"), Precommit(1, 0, "b")},
       {true, true, true, true},
       {"evidence v2", "evidence v1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MachineHarness h(kFourEqual, 3);
    h.start();
    // The proposals for rounds 0 and 1 make a and b known blocks.
    h.run({P(0, "a"), P(1, "b")});
    h.drain();
    EXPECT_EQ(h.run(c.votes), c.accepted);
    EXPECT_EQ(h.drain(), c.outputs);
  }
}

TEST(MachineEvidence, EvidenceHoldsBothSignedVotes) {
  MachineHarness h(kFourEqual, 3);
  h.start();
  h.run({P(0, "a"), Prevote(2, 0, ""), Prevote(2, 0, "a")});
  const std::vector<Output> out = h.machine().take_outputs();
  ASSERT_EQ(out.size(), 2u);
  const ledger::Evidence& e = std::get<FoundEvidence>(out[1]).evidence;
  EXPECT_EQ(e.validator, h.set()[2].policy.address());
  EXPECT_EQ(e.first, ledger::EvidenceVote::from(h.vote(VoteStep::kPrevote, 2, 0, "")));
  EXPECT_EQ(e.second, ledger::EvidenceVote::from(h.vote(VoteStep::kPrevote, 2, 0, "a")));
}

// Conflicting votes per validator, round and step are capped at 64. After that even a nil vote is
// rejected, while the precommit list is counted separately.
TEST(MachineEvidence, AValidatorFilesAtMost64VotesPerRoundAndStep) {
  MachineHarness h(kFourEqual, 3);
  h.start();
  // 70 known blocks: the proposals of rounds 0 to 69.
  for (std::uint32_t r = 0; r < 70; ++r) ASSERT_TRUE(h.machine().handle(h.proposal(r, "b" + std::to_string(r))));
  for (std::uint32_t k = 0; k < 64; ++k) {
    ASSERT_TRUE(h.machine().handle(h.vote(VoteStep::kPrevote, 1, 0, "b" + std::to_string(k)))) << k;
  }
  // The 65th distinct value, b64, is rejected, and so is nil after it.
  EXPECT_FALSE(h.machine().handle(h.vote(VoteStep::kPrevote, 1, 0, "b64")));
  EXPECT_FALSE(h.machine().handle(h.vote(VoteStep::kPrevote, 1, 0, "")));
  EXPECT_EQ(h.machine().round_state(0)->prevotes.of(1).size(), 64u);
  EXPECT_TRUE(h.machine().handle(h.vote(VoteStep::kPrecommit, 1, 0, "b64")));
  // Conflicting votes still count for each value they name.
  EXPECT_EQ(h.machine().round_state(0)->prevotes.power_for(h.hash("b7")), 1u);
}

// Each vote is rejected before it counts. The first is signed correctly but for height 6. The
// second names index 4 in a set of 0 to 3. The third claims index 2 but carries validator 1's
// signature.
TEST(MachineVotes, VotesThatDoNotBelongAreIgnored) {
  MachineHarness h(kFourEqual, 3);
  h.start();
  validators::Vote other_height = h.vote(VoteStep::kPrevote, 1, 0, "");
  other_height.height += 1;
  other_height.signatures =
      testing::stand_in_sign(testing::stand_in_policy(1), validators::vote_hash(testing::kTestChain, other_height));
  validators::Vote unknown_validator = h.vote(VoteStep::kPrevote, 1, 0, "");
  unknown_validator.validator = 4;
  validators::Vote wrong_index = h.vote(VoteStep::kPrevote, 1, 0, "");
  wrong_index.validator = 2;
  EXPECT_FALSE(h.machine().handle(other_height));
  EXPECT_FALSE(h.machine().handle(unknown_validator));
  EXPECT_FALSE(h.machine().handle(wrong_index));
  EXPECT_EQ(h.machine().round_state(0)->prevotes.power_any(), 0u);
}

TEST(MachineRestore, APrecommittedNodeResumesWithoutSigningAgain) {
  // Validator 2 prevotes and precommits b in round 0, then restarts.
  MachineHarness h(kFourEqual, 2);
  h.start();
  // After its own prevote, prevotes from 0 and 1 make 3 of 4, so it precommits b. Only these two
  // votes of its own go into the log.
  h.run({P(0, "b"), Check(), Prevote(0, 0, "b"), Prevote(1, 0, "b"), Check()});
  std::vector<Message> log;
  for (Output& o : h.machine().take_outputs()) {
    if (auto* v = std::get_if<BroadcastVote>(&o)) log.push_back(v->vote);
  }
  ASSERT_EQ(log.size(), 2u);
  log.push_back(h.vote(VoteStep::kPrevote, 1, 0, "b"));  // not its own: left out

  h.restart(2);
  // restore sends the logged votes again and takes its lock from the logged precommit. It then
  // resumes in Precommit of round 0 with that timeout scheduled.
  h.machine().restore(log, testing::kTestHeight, h.set(), h.callbacks());
  EXPECT_EQ(h.drain(), (Lines{"prevote r0 b", "precommit r0 b", "timeout r0 precommit"}));
  EXPECT_EQ(h.machine().step(), Step::kPrecommit);
  ASSERT_TRUE(h.machine().locked().has_value());
  EXPECT_EQ(*h.machine().locked(), (RoundBlock{0, h.hash("b")}));

  // The rest of round 0 brings no new vote and no second precommit timeout.
  h.run({P(0, "b"), Prevote(0, 0, "b"), Prevote(1, 0, "b"), Precommit(0, 0, ""), Precommit(1, 0, ""), Check(),
         Timeout(Step::kPrevote, 0)});
  EXPECT_EQ(h.drain(), Lines{});
  // The restored lock still binds in the next round.
  h.run({Timeout(Step::kPrecommit, 0), P(1, "c"), Check()});
  EXPECT_EQ(h.drain(), (Lines{"timeout r1 propose", "prevote r1 nil"}));
}

TEST(MachineRestore, TheRestoredLockIsTheBlockItReproposes) {
  // Validator 2 locked on b in round 0 and moved on to round 1 before its
  // restart. Nodes locked with it follow only a re-proposal of b.
  MachineHarness h(kFourEqual, 2);
  const std::vector<Message> log = {h.vote(VoteStep::kPrevote, 2, 0, "b"), h.vote(VoteStep::kPrecommit, 2, 0, "b"),
                                    h.vote(VoteStep::kPrevote, 2, 1, ""), h.vote(VoteStep::kPrecommit, 2, 1, "")};
  // Restore runs without start(). The logged precommit for b at round 0 sets both the lock and the
  // valid block.
  h.machine().restore(log, testing::kTestHeight, h.set(), h.callbacks());
  ASSERT_TRUE(h.machine().locked().has_value());
  EXPECT_EQ(h.machine().valid(), h.machine().locked());
  h.drain();
  // P(0, "b") supplies the block itself, since the logged votes carry only its hash. Round 1's
  // precommit timeout leads to round 2, which validator 2 proposes: it offers b with valid round 0
  // and builds nothing.
  h.run({P(0, "b"), Check(), Timeout(Step::kPrecommit, 1)});
  EXPECT_EQ(h.drain(), (Lines{"proposal r2 b vr0"}));
  EXPECT_EQ(h.builds(), 0);
}

// Whatever the node's role, restore resumes at the latest logged round. Only a node that is
// validator 1 sends the votes again and takes the logged step.
TEST(MachineRestore, ResumesAtTheLastLoggedRoundAndStep) {
  struct Case {
    const char* name;
    std::optional<std::size_t> me;
    std::vector<std::string> logged;  // "prevote r3 b", ...: votes signed by validator 1
    Lines outputs;
    std::uint32_t round;
    Step step;
  };
  const Case cases[] = {
      {"nothing logged", 1, {}, {"timeout r0 propose"}, 0, Step::kPropose},
      {"a prevote", 1, {"prevote 0 b"}, {"prevote r0 b", "timeout r0 prevote"}, 0, Step::kPrevote},
      {"the latest round counts",
       1,
       {"prevote 0 ", "precommit 0 ", "prevote 3 "},
       {"prevote r0 nil", "precommit r0 nil", "prevote r3 nil", "timeout r3 prevote"},
       3,
       Step::kPrevote},
      {"a node that is no validator keeps nothing", std::nullopt, {"prevote 2 "}, {"timeout r2 propose"}, 2,
       Step::kPropose},
      {"another validator's messages are left out", 3, {"prevote 2 "}, {"timeout r2 propose"}, 2, Step::kPropose},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MachineHarness h(kFourEqual, c.me);
    std::vector<Message> log;
    for (const std::string& line : c.logged) {
      // Each line holds step, round and block name, separated by single spaces. For example,
      // "prevote 3 " gives a prevote for round 3 with an empty name, which is nil.
      const std::size_t a = line.find(' '), b = line.find(' ', a + 1);
      const VoteStep step = line.substr(0, a) == "prevote" ? VoteStep::kPrevote : VoteStep::kPrecommit;
      const auto round = static_cast<std::uint32_t>(std::stoul(line.substr(a + 1, b - a - 1)));
      log.push_back(h.vote(step, 1, round, line.substr(b + 1)));
    }
    h.machine().restore(log, testing::kTestHeight, h.set(), h.callbacks());
    EXPECT_EQ(h.drain(), c.outputs);
    EXPECT_EQ(h.machine().round(), c.round);
    EXPECT_EQ(h.machine().step(), c.step);
  }
}

// The proposal sent at start becomes the log. The build count survives the restart, so a count
// that stays at 1 shows restore built nothing.
TEST(MachineRestore, ARestoredProposerDoesNotProposeAgain) {
  MachineHarness h(kFourEqual, 0);
  h.start();
  std::vector<Message> log;
  for (Output& o : h.machine().take_outputs()) log.push_back(std::get<BroadcastProposal>(o).proposal);
  ASSERT_EQ(log.size(), 1u);
  h.restart(0);
  h.machine().restore(log, testing::kTestHeight, h.set(), h.callbacks());
  // The logged proposal is filed and sent again; check then prevotes it.
  EXPECT_EQ(h.drain(), (Lines{"proposal r0 own0", "timeout r0 propose", "prevote r0 own0"}));
  EXPECT_EQ(h.builds(), 1);
  EXPECT_EQ(h.judged("own0"), 1);  // a restored block is judged like any other
}

// Precommits are collected by round and block. Validators 3 and 1 come back ordered as 1, 3, while
// validator 2's nil precommit and round 1 yield nothing.
TEST(MachineCommitSignatures, KnownPrecommitsAreSortedByValidator) {
  MachineHarness h(kFourEqual, 0);
  h.start();
  h.run({Precommit(3, 0, "own0"), Precommit(1, 0, "own0"), Precommit(2, 0, "")});
  const std::vector<validators::CommitSig> sigs = h.machine().known_precommits(0, h.hash("own0"));
  ASSERT_EQ(sigs.size(), 2u);
  EXPECT_EQ(sigs[0].validator, 1);
  EXPECT_EQ(sigs[1].validator, 3);
  EXPECT_TRUE(h.machine().known_precommits(1, h.hash("own0")).empty());
}

TEST(MachineCommitSignatures, OwnSignatureCompletesACommitWithoutSigningTwoWays) {
  // A commit for a block in round 0 by validators 1, 2 and 3; the machine is 0.
  struct Case {
    const char* name;
    std::vector<testing::Act> before;
    std::string block;
    std::uint64_t height_offset;
    bool tampered;
    bool expect_signature;
  };
  // height_offset is added to kTestHeight, and its all-ones value wraps around to height 4, one
  // below the current height.
  const Case cases[] = {
      {"signs when it has not precommitted", {}, "b", 0, false, true},
      {"gives its precommit for the block",
       {Check(), Prevote(1, 0, "own0"), Prevote(2, 0, "own0"), Check()}, "own0", 0, false, true},
      {"nothing after precommitting nil there", {Timeout(Step::kPropose, 0), Timeout(Step::kPrevote, 0)}, "b", 0,
       false, false},
      {"nothing after precommitting another block there",
       {Check(), Prevote(1, 0, "own0"), Prevote(2, 0, "own0"), Check()}, "b", 0, false, false},
      {"nothing for a commit without a quorum", {}, "b", 0, true, false},
      {"nothing below the current height", {}, "b", static_cast<std::uint64_t>(-1), false, false},
      {"signs for a later height", {}, "b", 1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MachineHarness h(kFourEqual, 0);
    h.start();
    h.run(c.before);
    const std::uint64_t height = testing::kTestHeight + c.height_offset;
    const Hash32 block = h.hash(c.block);
    const Hash32 message = validators::vote_hash(testing::kTestChain, VoteStep::kPrecommit, height, 0, block);
    validators::Commit commit{0, {}};
    // Signers 1 to 3 make a quorum. With tampered, only 1 and 2 sign, and 2 of 4 is too few.
    for (std::size_t v = 1; v < (c.tampered ? 3 : 4); ++v) {
      commit.signatures.push_back(
          {static_cast<ValidatorIndex>(v), testing::stand_in_sign(testing::stand_in_policy(v), message)});
    }
    // Per the table, it signs when it has no precommit in round 0 or its precommit names this
    // block. It never signs for a commit lacking a quorum or for an earlier height.
    const auto own = h.machine().own_commit_signature(height, block, h.set(), commit);
    ASSERT_EQ(own.has_value(), c.expect_signature);
    if (!own) continue;
    EXPECT_EQ(own->validator, 0);
    EXPECT_TRUE(testing::stand_in_checker().verify(h.set()[0].policy, message, own->signatures));
    // At the current height the signature is recorded as its round 0 precommit. The list therefore
    // holds one entry either way, the earlier precommit or the new one.
    if (c.height_offset == 0) {
      ASSERT_EQ(h.machine().round_state(0)->precommits.of(0).size(), 1u);  // never two precommits
    }
  }
}

// Once own_commit_signature signs b for round 0, that signature counts as its precommit. It
// appears in known_precommits, and the later prevote timeout brings no nil precommit.
TEST(MachineCommitSignatures, ASignedCommitPrecommitBlocksLaterPrecommitsInThatRound) {
  MachineHarness h(kFourEqual, 0);
  h.start();
  h.drain();
  validators::Commit commit{0, {}};
  for (std::size_t v = 1; v < 4; ++v) {
    commit.signatures.push_back({static_cast<ValidatorIndex>(v),
                                 h.vote(VoteStep::kPrecommit, v, 0, "b").signatures});
  }
  ASSERT_TRUE(h.machine().own_commit_signature(testing::kTestHeight, h.hash("b"), h.set(), commit));
  ASSERT_EQ(h.machine().known_precommits(0, h.hash("b")).size(), 1u);
  h.run({Timeout(Step::kPropose, 0), Timeout(Step::kPrevote, 0)});
  EXPECT_EQ(h.drain(), (Lines{"prevote r0 nil"}));  // no precommit nil after the recorded one
}

}  // namespace
}  // namespace l1::consensus
