// Genesis files: reading rules, rules to parameters, the genesis state.
#include "ledger/genesis/genesis.h"

#include <gtest/gtest.h>

#include "crypto/account_keys.h"
#include "ledger/records/account.h"
#include "ledger/state/state_keys.h"
#include "util/hex.h"

namespace l1::ledger {
namespace {

// Policy from a seed filled with seed_byte, so equal bytes give the same key; the owner is always
// the same.
ValidatorRecord validator(std::uint8_t seed_byte, Amount stake) {
  crypto::Seed seed;
  seed.fill(seed_byte);
  ValidatorRecord r;
  r.key = crypto::account_keys(seed, false).policy;
  r.stake = stake;
  r.owner.fill(0x0e);
  return r;
}

// One active validator with stake 5,000,000 and two allocations: one given in lower case, the
// other in upper case with amount 0.
Genesis sample() {
  Genesis g;
  g.name = "Test";
  g.ticker = "TST";
  g.chain_id = 0x10000001;
  g.validators = to_hex(codec::encode(std::vector<ValidatorRecord>{validator(1, 5'000'000)}, "encode validators"));
  // 64 'B' characters read as an address of all 0xbb bytes, which StateAndHeader looks up.
  g.allocations = {{std::string(64, 'a'), 1'000}, {std::string(64, 'B'), 0}};
  return g;
}

TEST(Genesis, JsonRoundTripAndKeyOrder) {
  Genesis g = sample();
  g.faucet_address = std::string(64, 'c');
  // Serialised output must keep a fixed key order and layout.
  const std::string text = genesis_json(g);
  EXPECT_LT(text.find("\"name\""), text.find("\"ticker\""));
  EXPECT_LT(text.find("\"allocations\""), text.find("\"faucet_address\""));
  // Rules nest at two spaces of indent and start with min_stake, written out in full even though
  // sample() never set the rules.
  EXPECT_NE(text.find("\n  \"rules\": {\n    \"min_stake\": 10000000000,"), std::string::npos);
  auto back = parse_genesis_json(text);
  ASSERT_TRUE(back.ok()) << back.error();
  // Parsing the output gives back an equal Genesis, faucet address included.
  EXPECT_EQ(*back, g);
}

TEST(Genesis, ReadingRules) {
  // Fractional days and percent are accepted in the file.
  const std::string rules =
      R"({"min_stake": 1, "unbonding_days": 0.5, "max_missed_blocks": 3, "double_sign_slash_percent": 12.345, "max_block_txs": 10})";
  const std::string base = R"("name": "n", "ticker": "t", "chain_id": 7, "validators": "", "allocations": [])";
  struct Case {
    std::string json;
    // The exact parser message expected on refusal.
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"{" + base + ", \"rules\": " + rules + "}", ""},
      {"{" + base + ", \"rules\": " + rules + ", \"extra\": [1, 2]}", ""},
      {"{" + base + "}", "missing field `rules`"},
      {"{" + base + ", \"rules\": " + rules + ", \"name\": \"again\"}", "duplicate field `name`"},
      {R"({"name": "n", "ticker": "t", "chain_id": 7, "validators": "", "rules": )" + rules +
           R"(, "allocations": [["aa", 1, 2]]})",
       "invalid length 3, expected 2"},
      {R"({"name": "n", "ticker": "t", "chain_id": 4294967296, "validators": "", "allocations": [], "rules": )" +
           rules + "}",
       "invalid type for `chain_id`: expected an unsigned 32-bit number"},
      {"{" + base + R"(, "rules": {"min_stake": 1}})", "missing field `unbonding_days`"},
  };
  for (const Case& c : cases) {
    auto r = parse_genesis_json(c.json);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.json << ": " << r.error();
      // The faucet address is optional and absent unless given.
      EXPECT_FALSE(r->faucet_address);
    } else {
      ASSERT_FALSE(r.ok()) << c.json;
      EXPECT_EQ(r.error(), c.error);
    }
  }
  EXPECT_FALSE(parse_genesis_json("{not json").ok());
}

TEST(Genesis, RulesBecomeParams) {
  Rules r;
  r.unbonding_days = 0.5;
  r.double_sign_slash_percent = 12.345;
  // 0.5 days is 43,200,000 ms; 12.345 percent becomes 1234 hundredths of a percent, with the rest
  // cut off.
  EXPECT_EQ(params_from_rules(r).unbonding, 43'200'000u);
  EXPECT_EQ(params_from_rules(r).double_sign_slash, 1234u);
  // Values out of range clamp: a negative number of days gives 0 and a huge percent gives the u32
  // maximum.
  r.unbonding_days = -1;
  r.double_sign_slash_percent = 1e12;
  EXPECT_EQ(params_from_rules(r).unbonding, 0u);
  EXPECT_EQ(params_from_rules(r).double_sign_slash, 4'294'967'295u);
  r.unbonding_days = 1e300;
  // Days so large that the milliseconds cannot fit clamp to the u64 maximum.
  EXPECT_EQ(params_from_rules(r).unbonding, UINT64_MAX);
}

TEST(Genesis, ValidatorListChecks) {
  const std::string good = sample().validators;
  // Upper-case hex must decode to the same list.
  std::string upper = good;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(*decode_genesis_validators(upper), *decode_genesis_validators(good));
  // Empty text, odd length (first char dropped), trailing space, a 0x prefix and a cut-off list
  // are all refused with one message.
  for (const std::string& bad : {std::string(), good.substr(1), good + " ", "0x" + good, good.substr(0, 10)}) {
    auto r = decode_genesis_validators(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "genesis.json has an unreadable validator list");
  }
  // Zero stake is not a valid set.
  Genesis g = sample();
  // Still a well-encoded list, but build_genesis refuses it.
  g.validators = to_hex(codec::encode(std::vector<ValidatorRecord>{validator(1, 0)}, "encode validators"));
  EXPECT_FALSE(build_genesis(g).ok());
}

// Jailed records are checked like the others: Rejoin would put them in the
// set as they are.
TEST(Genesis, EveryRecordJailedOrNotMustFitTheSet) {
  auto jailed = [](ValidatorRecord r) {
    r.jailed = true;
    return r;
  };
  // Well-formed keys that never sign, distinct for every n.
  auto record_of_key = [](std::uint16_t n, bool is_jailed) {
    // Correct length for an ML-DSA-65 public key, with n in the first two bytes so every record
    // has its own key.
    Bytes bytes(crypto::public_key_length(crypto::SchemeId::kMlDsa65), 0xee);
    bytes[0] = static_cast<std::uint8_t>(n);
    bytes[1] = static_cast<std::uint8_t>(n >> 8);
    ValidatorRecord r;
    r.key = crypto::AuthPolicy::single({crypto::SchemeId::kMlDsa65, std::move(bytes)});
    r.stake = 1;
    r.jailed = is_jailed;
    return r;
  };
  ValidatorRecord threshold_zero = validator(2, 5'000'000);
  // Two malformed policies: threshold 0 with a key, and no keys at all.
  threshold_zero.key.threshold = 0;
  ValidatorRecord no_keys = validator(2, 5'000'000);
  no_keys.key.keys.clear();
  no_keys.key.threshold = 0;
  std::vector<ValidatorRecord> over_256 = {validator(1, 5'000'000)};
  // One active record and 256 jailed ones: 257 records in all.
  for (std::uint16_t n = 0; n < 256; ++n) over_256.push_back(record_of_key(n, true));

  struct Case {
    const char* name;
    std::vector<ValidatorRecord> records;
    bool accepted;
  };
  const Case cases[] = {
      {"a well-formed jailed record", {validator(1, 5'000'000), jailed(validator(2, 5'000'000))}, true},
      {"jailed, threshold 0", {validator(1, 5'000'000), jailed(threshold_zero)}, false},
      {"jailed, no keys", {validator(1, 5'000'000), jailed(no_keys)}, false},
      {"jailed, zero stake", {validator(1, 5'000'000), jailed(validator(2, 0))}, false},
      {"jailed twin of an active record", {validator(1, 5'000'000), jailed(validator(1, 7'000'000))}, false},
      {"jailed stakes passing 2^64 - 1", {validator(1, 5'000'000), jailed(validator(2, UINT64_MAX))}, false},
      {"257 records, 256 of them jailed", over_256, false},
      {"every record jailed", {jailed(validator(1, 5'000'000))}, false},
  };
  for (const Case& c : cases) {
    Genesis g = sample();
    g.validators = to_hex(codec::encode(c.records, "encode validators"));
    auto built = build_genesis(g);
    EXPECT_EQ(built.ok(), c.accepted) << c.name;
    // Every refusal gives the same message as an unreadable list.
    if (!c.accepted && !built.ok()) {
      EXPECT_EQ(built.error(), "genesis.json has an unreadable validator list") << c.name;
    }
  }
}

TEST(Genesis, StateAndHeader) {
  const Genesis g = sample();
  auto a = build_genesis(g);
  // Built twice from the same input to check the result is the same each time.
  auto b = build_genesis(g);
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->hash, b->hash);
  EXPECT_EQ(a->header.version, 2u);
  EXPECT_EQ(a->header.height, 0u);
  EXPECT_EQ(a->header.state_root, a->tree.root());
  EXPECT_EQ(a->validator_set.size(), 1u);

  crypto::Address zero_holder;
  zero_holder.fill(0xbb);
  // The 'B' address with amount 0 still gets an account entry.
  EXPECT_TRUE(a->tree.get(account_key(zero_holder)).has_value());  // zero allocations are stored

  Genesis without_zero = g;
  without_zero.allocations.pop_back();
  // Because the zero allocation is stored, removing it changes the genesis hash.
  EXPECT_NE(build_genesis(without_zero)->hash, a->hash);
  Genesis changed = g;
  changed.allocations[0].second = 1'001;
  EXPECT_NE(build_genesis(changed)->header.state_root, a->header.state_root);

  Genesis overflow = g;
  overflow.allocations = {{std::string(64, 'a'), UINT64_MAX}};
  EXPECT_EQ(build_genesis(overflow).error(), "genesis supply exceeds u64");
  Genesis bad_address = g;
  bad_address.allocations[0].first = "xyz";
  // Addresses that are not 64 hex characters are refused with this message.
  EXPECT_EQ(build_genesis(bad_address).error(), "Address must be 64 hex characters");
}

}  // namespace
}  // namespace l1::ledger
