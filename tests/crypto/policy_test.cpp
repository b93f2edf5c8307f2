// Key policies, addresses, and signing and verifying under a policy.
#include <gtest/gtest.h>

#include "codec/encoding.h"
#include "crypto/account_keys.h"
#include "crypto/keccak/keccak.h"
#include "crypto/signature.h"
#include "util/hex.h"

namespace l1::crypto {
namespace {

Seed seed_of(std::uint8_t b) {
  Seed s;
  s.fill(b);
  return s;
}

// 1952 bytes is the ML-DSA-65 public key size and 32 bytes the SLH-DSA-SHA2-128s one, so these
// keys pass the length check whatever the fill byte.
PublicKey ml_key(std::uint8_t fill) { return {SchemeId::kMlDsa65, Bytes(1952, fill)}; }
PublicKey slh_key(std::uint8_t fill) { return {SchemeId::kSlhDsaSha2_128s, Bytes(32, fill)}; }

TEST(Policy, ValidateChecksInOrder) {
  struct Case {
    const char* name;
    AuthPolicy policy;
    std::optional<PolicyError> want;
  };
  std::vector<PublicKey> eight;
  for (std::uint8_t i = 0; i < 8; ++i) eight.push_back(slh_key(i));
  std::vector<PublicKey> nine = eight;
  nine.push_back(slh_key(9));
  // The cases fix which error wins when several apply: the key count (1 to 8) before the threshold
  // (which must be between 1 and the count), and a duplicate earlier in the list before a bad
  // length later in it. Two keys with the same bytes but different schemes are not duplicates.
  const Case cases[] = {
      {"8 keys threshold 8", {8, eight}, std::nullopt},
      {"9 keys", {1, nine}, PolicyError::kKeyCount},
      {"no keys, threshold 0", {0, {}}, PolicyError::kKeyCount},
      {"threshold 0", {0, {ml_key(1)}}, PolicyError::kThreshold},
      {"threshold = count", {2, {ml_key(1), slh_key(1)}}, std::nullopt},
      {"threshold = count + 1", {3, {ml_key(1), slh_key(1)}}, PolicyError::kThreshold},
      {"slh key of 1952 bytes", {1, {{SchemeId::kSlhDsaSha2_128s, Bytes(1952, 0)}}}, PolicyError::kKeyLength},
      {"ml key of 32 bytes", {1, {{SchemeId::kMlDsa65, Bytes(32, 0)}}}, PolicyError::kKeyLength},
      {"same ml key twice", {1, {ml_key(1), slh_key(2), ml_key(1)}}, PolicyError::kDuplicateKey},
      {"bad length before duplicate", {1, {ml_key(1), ml_key(1), {SchemeId::kMlDsa65, Bytes(3, 0)}}},
       PolicyError::kDuplicateKey},
      {"same bytes, other scheme", {1, {slh_key(1), {SchemeId::kMlDsa65, Bytes(1952, 1)}}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(c.policy.problem(), c.want) << c.name;
}

TEST(Policy, EncodingSizesAndSchemeBytes) {
  AccountKeys single = account_keys(seed_of(1), false);
  AccountKeys hybrid = account_keys(seed_of(1), true);
  // The single policy's 1962 bytes are the 1952-byte key plus 10 bytes of framing; the hybrid's
  // extra 37 bytes are the 32-byte SLH-DSA key plus its framing.
  EXPECT_EQ(single.policy.encode().size(), 1962u);
  EXPECT_EQ(hybrid.policy.encode().size(), 1999u);
  Bytes enc = single.policy.encode();
  EXPECT_EQ(enc[0], 1);  // threshold
  EXPECT_EQ(enc[5], 1);  // scheme of the first key
  ASSERT_EQ(*codec::decode<AuthPolicy>(enc), single.policy);
  // Scheme bytes 0 and 3 must both fail as an unknown variant tag, with that exact message.
  for (std::uint8_t bad : {0, 3}) {
    enc[5] = bad;
    auto r = codec::decode<AuthPolicy>(enc);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "Unexpected variant tag: " + std::to_string(bad));
  }
}

TEST(Policy, AccountKeysAreDeterministic) {
  AccountKeys a = account_keys(seed_of(7), false), b = account_keys(seed_of(7), false);
  AccountKeys h = account_keys(seed_of(7), true);
  EXPECT_EQ(a.address, b.address);
  EXPECT_EQ(a.address, a.policy.address());
  // The hybrid policy reuses the ML-DSA key but adds a second key and a threshold of 2, so its
  // address must differ.
  EXPECT_NE(a.address, h.address);
  EXPECT_EQ(h.policy.keys[0], a.policy.keys[0]);  // shared ML-DSA-65 key
  EXPECT_EQ(h.policy.threshold, 2);
  EXPECT_EQ(h.policy.keys[1].scheme, SchemeId::kSlhDsaSha2_128s);
  EXPECT_NE(account_keys(seed_of(8), false).address, a.address);
}

TEST(Address, ParseFromText) {
  const std::string hex = std::string(62, 'a') + "0F";
  Address want{};
  want.fill(0xaa);
  want[31] = 0x0f;
  EXPECT_EQ(*parse_address(hex), want);
  // Surrounding whitespace, including the Unicode ideographic space, is trimmed, and upper-case
  // hex is accepted.
  EXPECT_EQ(*parse_address(" \u3000" + hex + "\t"), want);
  // Rejected inputs: 63 and 65 characters, a non-hex digit, the empty string, and a space inside
  // the digits; all give the same message.
  for (const std::string& bad : {hex.substr(1), hex + "0", std::string(63, 'a') + "g", std::string(),
                                 hex.substr(0, 32) + " " + hex.substr(33)}) {
    auto r = parse_address(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "Address must be 64 hex characters");
  }
}

// One hybrid signer shared by the signature tests: SLH-DSA signing is slow.
class SignatureRules : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Set up once per suite and held through raw static pointers that TearDownTestSuite frees; the
    // tests only read them.
    keys_ = new AccountKeys(account_keys(seed_of(3), true));
    sigs_ = new std::vector<IndexedSig>(sign_with(keys_->keypairs, keys_->policy, message()));
  }
  static void TearDownTestSuite() {
    delete keys_;
    delete sigs_;
  }
  static ByteSpan message() {
    static const Hash32 m = [] {
      Hash32 h;
      h.fill(0x5a);
      return h;
    }();
    return m;
  }
  static AccountKeys* keys_;
  static std::vector<IndexedSig>* sigs_;
};
AccountKeys* SignatureRules::keys_ = nullptr;
std::vector<IndexedSig>* SignatureRules::sigs_ = nullptr;

TEST_F(SignatureRules, SignWithOrdersByIndexAndSkipsForeignKeys) {
  ASSERT_EQ(sigs_->size(), 2u);
  EXPECT_EQ((*sigs_)[0].key_index, 0);
  EXPECT_EQ((*sigs_)[1].key_index, 1);
  // 3309 and 7856 bytes are the ML-DSA-65 and SLH-DSA-SHA2-128s signature sizes.
  EXPECT_EQ((*sigs_)[0].signature.bytes.size(), 3309u);
  EXPECT_EQ((*sigs_)[1].signature.bytes.size(), 7856u);

  std::vector<Keypair> reversed;
  // The seed-4 key is not in the policy and is skipped; the seed-3 ML-DSA key matches policy key
  // 0, which shows the account's ML-DSA key comes from the same seed.
  reversed.push_back(Keypair::from_seed(SchemeId::kMlDsa65, seed_of(4)));  // not in the policy
  reversed.push_back(Keypair::from_seed(SchemeId::kMlDsa65, seed_of(3)));
  auto only_ml = sign_with(reversed, keys_->policy, message());
  ASSERT_EQ(only_ml.size(), 1u);
  EXPECT_EQ(only_ml[0].key_index, 0);
  EXPECT_TRUE(sign_with(std::span<const Keypair>(reversed.data(), 1), keys_->policy, message()).empty());
}

TEST_F(SignatureRules, PolicyVerification) {
  const IndexedSig ml = (*sigs_)[0], slh = (*sigs_)[1];
  AuthPolicy single = AuthPolicy::single(keys_->policy.keys[0]);
  IndexedSig out_of_range = ml;
  out_of_range.key_index = 2;
  struct Case {
    const char* name;
    const AuthPolicy* policy;
    std::vector<IndexedSig> sigs;
    bool want;
  };
  // A valid set needs signatures in strictly increasing key order, no repeated index, indexes
  // below the key count, and exactly as many as the threshold asks for.
  const Case cases[] = {
      {"hybrid, both in order", &keys_->policy, {ml, slh}, true},
      {"hybrid, ML-DSA only", &keys_->policy, {ml}, false},
      {"hybrid, order 1 0", &keys_->policy, {slh, ml}, false},
      {"hybrid, empty", &keys_->policy, {}, false},
      {"single", &single, {ml}, true},
      {"single, same signature twice", &single, {ml, ml}, false},
      {"index equals key count", &keys_->policy, {ml, out_of_range}, false},
      {"single, more than threshold", &single, {ml, slh}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(verify(*c.policy, message(), c.sigs), c.want) << c.name;
  Hash32 other{};
  EXPECT_FALSE(verify(keys_->policy, other, *sigs_));

  // All at once, the wrong message among them: the same answers.
  std::vector<PolicyCheck> checks;
  for (const Case& c : cases) checks.push_back({c.policy, message(), c.sigs});
  checks.push_back({&keys_->policy, other, *sigs_});
  // Mixing every case with a wrong-message check in one batch must give the same answers as
  // checking each on its own.
  verify_many(checks);
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(checks[i].ok, cases[i].want) << cases[i].name;
  EXPECT_FALSE(checks.back().ok);
}

// A batched verification leaves H(pk) with the key for the next one; the
// digest moves with the key, a copy starts without it, and a kept digest is
// what the next verification uses.
TEST_F(SignatureRules, KeyDigestIsKeptAndUsed) {
  AuthPolicy single = AuthPolicy::single(keys_->policy.keys[0]);
  const std::vector<IndexedSig> sig{(*sigs_)[0]};
  std::array<std::uint8_t, KeyDigest::kBytes> digest{};
  // A key built fresh from a policy starts with no kept digest.
  ASSERT_FALSE(single.keys[0].digest.get(digest));

  // Runs twice: the first batch keeps the digest and the second verifies with it already present.
  for (int round = 0; round < 2; ++round) {
    PolicyCheck check{&single, message(), sig};
    verify_many(std::span(&check, 1));
    EXPECT_TRUE(check.ok) << round;
  }
  ASSERT_TRUE(single.keys[0].digest.get(digest));
  std::array<std::uint8_t, KeyDigest::kBytes> expected{};
  // The kept digest must equal SHAKE256 of the key bytes, squeezed to KeyDigest::kBytes.
  keccak::Shake h = keccak::Shake::shake256();
  h.absorb(single.keys[0].key);
  h.squeeze(expected);
  EXPECT_EQ(digest, expected);

  // A copy starts without the digest, while a move carries it over.
  const PublicKey copy = single.keys[0];
  EXPECT_FALSE(copy.digest.get(digest));
  const PublicKey moved = std::move(single.keys[0]);
  EXPECT_TRUE(moved.digest.get(digest));

  // A digest already kept is not replaced, and a wrong one fails the check.
  AuthPolicy tampered = AuthPolicy::single(copy);
  std::array<std::uint8_t, KeyDigest::kBytes> wrong = expected;
  wrong[0] ^= 1;
  // The second put does not replace the first, so the wrong digest stays in place and the check
  // must fail, which shows the kept digest is used instead of being recomputed.
  tampered.keys[0].digest.put(wrong);
  tampered.keys[0].digest.put(expected);
  PolicyCheck check{&tampered, message(), sig};
  verify_many(std::span(&check, 1));
  EXPECT_FALSE(check.ok);
}

TEST_F(SignatureRules, SingleSignatureChecks) {
  const PublicKey& ml_pk = keys_->policy.keys[0];
  const PublicKey& slh_pk = keys_->policy.keys[1];
  const Signature& ml = (*sigs_)[0].signature;
  const Signature& slh = (*sigs_)[1].signature;
  EXPECT_TRUE(verify(ml_pk, message(), ml));
  EXPECT_TRUE(verify(slh_pk, message(), slh));

  // Each variant breaks one thing: one byte fewer or more, the scheme tag, a truncated key, or a
  // key of the other scheme.
  Signature shorter = ml, longer = ml, other_scheme = ml;
  shorter.bytes.pop_back();
  longer.bytes.push_back(0);
  other_scheme.scheme = SchemeId::kSlhDsaSha2_128s;
  PublicKey short_key = ml_pk;
  short_key.key.pop_back();
  EXPECT_FALSE(verify(ml_pk, message(), shorter));
  EXPECT_FALSE(verify(ml_pk, message(), longer));
  EXPECT_FALSE(verify(ml_pk, message(), other_scheme));
  EXPECT_FALSE(verify(short_key, message(), ml));
  EXPECT_FALSE(verify(slh_pk, message(), ml));

  // A second signature of the same message differs and verifies too.
  Signature again = sign(keys_->keypairs[0], message());
  EXPECT_NE(again, ml);
  EXPECT_TRUE(verify(ml_pk, message(), again));
}

}  // namespace
}  // namespace l1::crypto
