// The bytes a vote signs, the vote record, and signing and verifying votes.
#include <gtest/gtest.h>

#include <string>

#include "codec/encoding.h"
#include "codec/hash.h"
#include "validators/vote.h"
#include "test_keys.h"
#include "util/hex.h"

namespace l1::validators {
namespace {

using testing::pair_policy;
using testing::single_policy;
using testing::test_key;

Hash32 block_of(std::uint8_t fill) {
  Hash32 h;
  h.fill(fill);
  return h;
}

// Sign bytes are a four-byte little-endian chain id, a step byte, an eight-byte height, a
// four-byte round and a presence byte. The 32-byte block follows only when present, so the total
// is 18 or 50 bytes.
TEST(VoteHash, SignBytesLayout) {
  struct Case {
    VoteStep step;
    std::optional<Hash32> block;
    std::string hex;
  };
  const std::string head = "04030201";  // chain id 0x01020304
  const std::string tail = "0900000000000000" "07000000";  // height 9, round 7
  const Case cases[] = {
      {VoteStep::kPrevote, std::nullopt, head + "01" + tail + "00"},
      {VoteStep::kPrecommit, std::nullopt, head + "02" + tail + "00"},
      {VoteStep::kPrecommit, block_of(0xab), head + "02" + tail + "01" + to_hex(block_of(0xab))},
  };
  for (const Case& c : cases) {
    const Bytes bytes = vote_sign_bytes(0x01020304, c.step, 9, 7, c.block);
    EXPECT_EQ(bytes.size(), c.block ? 50u : 18u);
    EXPECT_EQ(to_hex(bytes), c.hex);
    // vote_hash is the tagged hash of those same bytes under the consensus-vote tag.
    EXPECT_EQ(vote_hash(0x01020304, c.step, 9, 7, c.block), codec::hash(codec::Tag::kConsensusVote, bytes));
  }
}

// Changing chain, step, height or round changes the hash for both a nil vote and a block vote. The
// block itself, or its absence, changes it too.
TEST(VoteHash, EverySignedFieldMatters) {
  const Hash32 b = block_of(1);
  for (const std::optional<Hash32>& block : {std::optional<Hash32>{}, std::optional<Hash32>{b}}) {
    const Hash32 base = vote_hash(5, VoteStep::kPrevote, 10, 2, block);
    EXPECT_NE(base, vote_hash(6, VoteStep::kPrevote, 10, 2, block));
    EXPECT_NE(base, vote_hash(5, VoteStep::kPrecommit, 10, 2, block));
    EXPECT_NE(base, vote_hash(5, VoteStep::kPrevote, 11, 2, block));
    EXPECT_NE(base, vote_hash(5, VoteStep::kPrevote, 10, 3, block));
  }
  EXPECT_NE(vote_hash(5, VoteStep::kPrevote, 10, 2, b), vote_hash(5, VoteStep::kPrevote, 10, 2, block_of(2)));
  EXPECT_NE(vote_hash(5, VoteStep::kPrevote, 10, 2, b), vote_hash(5, VoteStep::kPrevote, 10, 2, std::nullopt));
}

TEST(VoteRecord, EncodingAndStepByte) {
  Vote v{VoteStep::kPrecommit, 3, 4, block_of(7), 0x0102, {{1, {crypto::SchemeId::kMlDsa65, {0xee}}}}};
  const Bytes enc = codec::encode(v, "encode vote");
  // Record order: step byte, eight-byte height, four-byte round, presence byte and block, two-byte
  // validator, then the signature list.
  EXPECT_EQ(to_hex(enc), "02" "0300000000000000" "04000000" "01" + to_hex(block_of(7)) +
                             "0201" "01000000" "01" "01" "01000000" "ee");
  auto back = codec::decode<Vote>(enc);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, v);
  // Step bytes 0 and 3 name no step, so decoding fails with the variant-tag error.
  for (std::uint8_t bad : {0, 3}) {
    Bytes broken = enc;
    broken[0] = bad;
    auto r = codec::decode<Vote>(broken);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "Unexpected variant tag: " + std::to_string(bad));
  }
}

class SignedVotes : public ::testing::Test {
 protected:
  static constexpr ChainId kChain = 77;
  // Validators 0 and 2 hold one key each; validator 1 needs two.
  ValidatorSet set{{{single_policy(0), 1, 0}, {pair_policy(1, 2), 1, 0}, {single_policy(3), 1, 0}}};

  // Signs a prevote at height 12, round 3, as validator v, with fresh copies of the listed test
  // keys, against v's policy from the set.
  Vote sign_as(ValidatorIndex v, std::initializer_list<std::size_t> keys, std::optional<Hash32> block) {
    return sign_vote(kChain, VoteStep::kPrevote, 12, 3, block, v, testing::keypairs_of(keys), set[v].policy);
  }
};

TEST_F(SignedVotes, VerifyAcceptsOnlyTheVoteAsSigned) {
  const Vote good = sign_as(0, {0}, block_of(9));
  // The keys are given as 2, 1, yet the signatures come out with key indexes 0 then 1, following
  // the policy's key order.
  const Vote pair = sign_as(1, {2, 1}, std::nullopt);  // key pairs out of order on purpose
  ASSERT_EQ(pair.signatures.size(), 2u);
  EXPECT_EQ(pair.signatures[0].key_index, 0);
  EXPECT_EQ(pair.signatures[1].key_index, 1);

  struct Case {
    const char* name;
    Vote vote;
    std::uint64_t expected_height;
    ChainId chain;
    bool ok;
  };
  auto changed = [](Vote v, auto&& edit) {
    edit(v);
    return v;
  };
  // Only the vote exactly as signed passes: verify checks the expected height and chain, the
  // validator's place in the set and every signed field. For the two-key validator, a lone
  // signature or a swapped pair also fails.
  const Case cases[] = {
      {"as signed", good, 12, kChain, true},
      {"two-key validator", pair, 12, kChain, true},
      {"other expected height", good, 13, kChain, false},
      {"other chain", good, 12, kChain + 1, false},
      {"index of another validator", changed(good, [](Vote& v) { v.validator = 2; }), 12, kChain, false},
      {"index past the set", changed(good, [](Vote& v) { v.validator = 3; }), 12, kChain, false},
      {"height changed to match", changed(good, [](Vote& v) { v.height = 13; }), 13, kChain, false},
      {"round changed", changed(good, [](Vote& v) { v.round = 4; }), 12, kChain, false},
      {"step changed", changed(good, [](Vote& v) { v.step = VoteStep::kPrecommit; }), 12, kChain, false},
      {"turned into a nil vote", changed(good, [](Vote& v) { v.block.reset(); }), 12, kChain, false},
      {"one of two signatures", changed(pair, [](Vote& v) { v.signatures.pop_back(); }), 12, kChain, false},
      {"two signatures swapped", changed(pair, [](Vote& v) { std::swap(v.signatures[0], v.signatures[1]); }), 12,
       kChain, false},
  };
  for (const Case& c : cases) EXPECT_EQ(verify_vote(c.chain, set, c.expected_height, c.vote), c.ok) << c.name;
}

TEST_F(SignedVotes, KeysOutsideThePolicySignNothing) {
  // Key 5 is in no policy, so signing yields no signatures at all instead of an error.
  EXPECT_TRUE(sign_as(0, {5}, block_of(1)).signatures.empty());
}

}  // namespace
}  // namespace l1::validators
