// Proposals and consensus messages: the bytes a proposal signs, the message
// encoding, and verification of both kinds.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "codec/hash.h"
#include "consensus/message.h"
#include "consensus/proposal.h"
#include "crypto/keypair.h"
#include "stand_in.h"
#include "util/hex.h"

namespace l1::consensus {
namespace {

using testing::stand_in_block;
using testing::stand_in_checker;
using testing::stand_in_policy;
using testing::stand_in_sign;

constexpr ChainId kChain = 0x01020304;

// Builds a Hash32 with every byte set to b, so that filled(1) and filled(2) give distinct, easily
// recognisable hashes for the tests below.
Hash32 filled(std::uint8_t b) {
  Hash32 h;
  h.fill(b);
  return h;
}

TEST(ProposalHash, SignBytesLayout) {
  // The sign bytes come to 4 + 8 + 4 + 1 + 32 = 49 without a valid round; a present valid round
  // adds its 4 bytes after the 01 flag, giving 53.
  const std::string head = "04030201" "0900000000000000" "07000000";  // chain id, height 9, round 7
  const Hash32 block = filled(0xab);
  const Bytes without = proposal_sign_bytes(kChain, 9, 7, std::nullopt, block);
  const Bytes with = proposal_sign_bytes(kChain, 9, 7, 3, block);
  EXPECT_EQ(without.size(), 49u);
  EXPECT_EQ(with.size(), 53u);
  EXPECT_EQ(to_hex(without), head + "00" + to_hex(block));
  EXPECT_EQ(to_hex(with), head + "01" "03000000" + to_hex(block));
  // proposal_hash is the tagged codec hash of exactly these sign bytes, so signing the hash
  // commits to every byte laid out above.
  EXPECT_EQ(proposal_hash(kChain, 9, 7, 3, block), codec::hash(codec::Tag::kConsensusProposal, with));
}

TEST(ProposalHash, EverySignedFieldMatters) {
  const Hash32 b = filled(1);
  const Hash32 base = proposal_hash(kChain, 9, 7, std::nullopt, b);
  EXPECT_NE(base, proposal_hash(kChain + 1, 9, 7, std::nullopt, b));
  EXPECT_NE(base, proposal_hash(kChain, 10, 7, std::nullopt, b));
  EXPECT_NE(base, proposal_hash(kChain, 9, 8, std::nullopt, b));
  // A valid round of 0 must still differ from no valid round, because the presence flag byte is
  // signed as well as the value.
  EXPECT_NE(base, proposal_hash(kChain, 9, 7, 0, b));
  EXPECT_NE(base, proposal_hash(kChain, 9, 7, std::nullopt, filled(2)));
  // The vote of the same numbers signs something else.
  EXPECT_NE(base, validators::vote_hash(kChain, validators::VoteStep::kPrevote, 9, 7, b));
}

ledger::Block sample_block(std::uint64_t height) {
  return stand_in_block(kChain, height, filled(3), 1234, filled(4), {}, true, 77);
}

// Message bytes are one variant tag byte followed by the record's own encoding, and decoding must
// give back the same message with height 12 and round 3.
TEST(ConsensusMessage, EncodingRoundTripsAndStartsWithTheVariant) {
  Proposal p{12, 3, 1, sample_block(12), 2, {{0, {crypto::SchemeId::kMlDsa65, {0xee, 0xff}}}}};
  validators::Vote v{validators::VoteStep::kPrecommit, 12, 3, filled(5), 1, {{0, {crypto::SchemeId::kMlDsa65, {1}}}}};
  for (const Message& m : {Message{p}, Message{v}}) {
    const Bytes bytes = encode_message(m);
    EXPECT_EQ(bytes[0], m.index());
    const Bytes record = std::holds_alternative<Proposal>(m) ? p.encode() : codec::encode(v, "encode vote");
    EXPECT_EQ(Bytes(bytes.begin() + 1, bytes.end()), record);
    auto back = decode_message(bytes);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, m);
    EXPECT_EQ(message_height(*back), 12u);
    EXPECT_EQ(message_round(*back), 3u);
  }
  // The proposal's fields in order: height, round, valid round, block...
  const Bytes record = p.encode();
  // 17 bytes are 8 for height 12, 4 for round 3, a 01 presence flag and 4 for valid round 1, all
  // little-endian.
  EXPECT_EQ(to_hex(Bytes(record.begin(), record.begin() + 17)),
            "0c00000000000000" "03000000" "01" "01000000");
}

TEST(ConsensusMessage, DecodingFailures) {
  const Bytes good = encode_message(Message{validators::Vote{}});
  struct Case {
    const char* name;
    Bytes bytes;
    std::string error;
  };
  // Tags 0 and 1 decode here, so tag 2 is the first one rejected.
  Bytes tag2 = good;
  tag2[0] = 2;
  Bytes longer = good;
  longer.push_back(0);
  // Truncated or empty input fails as a length error, while a trailing extra byte fails only after
  // a full record has been read.
  const Case cases[] = {
      {"variant 2", tag2, "Unexpected variant tag: 2"},
      {"one byte more", longer, "Not all bytes read"},
      {"one byte less", Bytes(good.begin(), good.end() - 1), "Unexpected length of input"},
      {"empty", {}, "Unexpected length of input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode_message(c.bytes);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.error);
  }
}

class ProposalVerification : public ::testing::Test {
 protected:
  // Four equal validators with zero priorities: round r is proposed by r mod 4.
  const std::vector<validators::Power> powers{1, 1, 1, 1};
  validators::ValidatorSet set = testing::stand_in_set(powers);

  // The signer index doubles as the proposer field, so a case picks the wrong proposer simply by
  // choosing the signer; the signature covers proposal_hash over kChain.
  Proposal signed_by(std::size_t signer, std::uint64_t height, std::uint32_t round, ledger::Block block,
                     std::optional<std::uint32_t> vr = std::nullopt) {
    Proposal p{height, round, vr, std::move(block), static_cast<ValidatorIndex>(signer), {}};
    p.signatures = stand_in_sign(stand_in_policy(signer), proposal_hash(kChain, p));
    return p;
  }
};

TEST_F(ProposalVerification, Rules) {
  struct Case {
    const char* name;
    std::function<Proposal()> make;
    bool ok;
  };
  // Round 100 goes to 0 (100 mod 4), and round 101 is rejected even from validator 1 (101 mod 4),
  // so rounds above 100 fail whoever signs them.
  const Case cases[] = {
      {"correct", [&] { return signed_by(1, 12, 1, sample_block(12)); }, true},
      {"with a valid round", [&] { return signed_by(2, 12, 2, sample_block(12), 0); }, true},
      {"round 100", [&] { return signed_by(0, 12, 100, sample_block(12)); }, true},
      {"round 101 by its proposer", [&] { return signed_by(1, 12, 101, sample_block(12)); }, false},
      {"another height", [&] { return signed_by(1, 13, 1, sample_block(13)); }, false},
      {"a header of another height", [&] { return signed_by(1, 12, 1, sample_block(11)); }, false},
      {"a body that does not match the roots",
       [&] {
         ledger::Block b = sample_block(12);
         // Changing the commit round after building the block makes its body disagree with the
         // header roots while the signature stays valid.
         b.last_commit.round = 1;
         return signed_by(1, 12, 1, b);
       },
       false},
      {"not the round's proposer", [&] { return signed_by(2, 12, 1, sample_block(12)); }, false},
      {"a proposer index past the set", [&] { return signed_by(4, 12, 0, sample_block(12)); }, false},
      {"another chain",
       [&] {
         Proposal p = signed_by(1, 12, 1, sample_block(12));
         // A signature over another chain's proposal_hash must not verify under kChain.
         p.signatures = stand_in_sign(stand_in_policy(1), proposal_hash(kChain + 1, p));
         return p;
       },
       false},
      {"no signature",
       [&] {
         Proposal p = signed_by(1, 12, 1, sample_block(12));
         p.signatures.clear();
         return p;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Proposal p = c.make();
    // Both entry points must agree on every case, with the expected height fixed at 12.
    EXPECT_EQ(verify_proposal(kChain, set, 12, p, stand_in_checker()), c.ok);
    EXPECT_EQ(verify_message(kChain, set, 12, Message{p}, stand_in_checker()), c.ok);
  }
}

TEST_F(ProposalVerification, VotesAsMessages) {
  // Votes are signed by any member, not the round's proposer, so validator 2 may vote in round 4.
  validators::Vote v{validators::VoteStep::kPrevote, 12, 4, filled(9), 2, {}};
  v.signatures = stand_in_sign(stand_in_policy(2), validators::vote_hash(kChain, v));
  EXPECT_TRUE(verify_message(kChain, set, 12, Message{v}, stand_in_checker()));
  EXPECT_FALSE(verify_message(kChain, set, 13, Message{v}, stand_in_checker()));
  validators::Vote moved = v;
  // Moving the vote to validator 1 keeps validator 2's signature, which no longer matches; index 4
  // is past the set.
  moved.validator = 1;
  EXPECT_FALSE(verify_message(kChain, set, 12, Message{moved}, stand_in_checker()));
  moved.validator = 4;
  EXPECT_FALSE(verify_message(kChain, set, 12, Message{moved}, stand_in_checker()));
}

TEST(ProposalSignatures, RealMlDsaSignatures) {
  crypto::Seed seed;
  seed.fill(42);
  std::vector<crypto::Keypair> keys;
  keys.push_back(crypto::Keypair::from_seed(crypto::SchemeId::kMlDsa65, seed));
  const crypto::AuthPolicy policy = crypto::AuthPolicy::single(keys[0].public_key());
  // With one validator, index 0 is the only member, so it proposes every round.
  validators::ValidatorSet set{{{policy, 10, 0}}};

  const Proposal p = sign_proposal(kChain, 12, 3, 1, sample_block(12), 0, keys, policy);
  ASSERT_EQ(p.signatures.size(), 1u);
  EXPECT_TRUE(verify_proposal(kChain, set, 12, p));

  Proposal reround = p;
  // Valid round is part of the signed bytes, so changing it after signing breaks verification.
  reround.valid_round = 2;
  EXPECT_FALSE(verify_proposal(kChain, set, 12, reround));
  // A correctly signed proposal for round 101 still fails on the round limit alone.
  Proposal late = sign_proposal(kChain, 12, 101, std::nullopt, sample_block(12), 0, keys, policy);
  EXPECT_FALSE(verify_proposal(kChain, set, 12, late));

  // The signer used by the machine signs the same message.
  const Signer signer = Signer::from_keypairs([&] {
    std::vector<crypto::Keypair> copy;
    copy.push_back(crypto::Keypair::from_seed(crypto::SchemeId::kMlDsa65, seed));
    return copy;
  }(), policy);
  Proposal again = p;
  again.signatures = signer.sign(proposal_hash(kChain, p));
  EXPECT_TRUE(verify_proposal(kChain, set, 12, again));
}

}  // namespace
}  // namespace l1::consensus
