// The ledger state layout: key derivations, accounts with the default-account
// rule, parameters and the fixed entries.
#include <gtest/gtest.h>

#include <set>

#include "codec/blake3.h"
#include "ledger/records/account.h"
#include "ledger/records/params.h"
#include "ledger/state/account_entries.h"
#include "ledger/state/fixed_entries.h"
#include "ledger/state/state_keys.h"
#include "util/hex.h"

namespace l1::ledger {
namespace {

using crypto::Address;

// Builds an address with every byte set to fill, so tests can name distinct accounts by a single
// byte.
Address addr(std::uint8_t fill) {
  Address a;
  a.fill(fill);
  return a;
}

// The stored bytes under key; empty when nothing is stored.
Bytes stored(const state::StateTree& state, const StateKey& key) {
  auto v = state.get(key);
  return v ? Bytes(v->begin(), v->end()) : Bytes{};
}

// Hashes the parts one after another, with no separators or lengths, in BLAKE3 key-derivation mode
// under the given context, so each state key can be recomputed independently of the code under
// test.
Hash32 derive_key_hash(const char* context, std::initializer_list<ByteSpan> parts) {
  codec::Blake3 h = codec::Blake3::derive_key(context);
  for (ByteSpan p : parts) h.update(p);
  return h.finalize();
}

TEST(StateKeys, DerivedFromTheirTagsOnly) {
  const Address a = addr(0xa1);
  Hash32 slot;
  // The slot bytes run 0, 1, ..., 31, unlike the address's repeated 0xa1, so swapping slot and
  // address must change the storage key.
  for (std::size_t i = 0; i < slot.size(); ++i) slot[i] = static_cast<std::uint8_t>(i);
  struct Case {
    const char* name;
    StateKey key;
    Hash32 want;
  };
  // Per-account keys hash their tag with the address, plus the slot for storage; the three fixed
  // entries hash their tag alone.
  const Case cases[] = {
      {"account", account_key(a), derive_key_hash("l1.state.account.v1", {a})},
      {"code", code_key(a), derive_key_hash("l1.state.code.v1", {a})},
      {"storage", storage_key(a, slot), derive_key_hash("l1.state.storage.v1", {a, slot})},
      {"registry", registry_key(), derive_key_hash("l1.state.validators.v1", {})},
      {"params", params_key(), derive_key_hash("l1.state.params.v1", {})},
      {"receipts root", receipts_root_key(), derive_key_hash("l1.state.receipts.v1", {})},
  };
  std::set<StateKey> distinct;
  for (const Case& c : cases) {
    EXPECT_EQ(c.key, c.want) << c.name;
    // No key may equal the raw address bytes, so the tree never holds an address as a key.
    EXPECT_NE(c.key, a) << c.name;
    distinct.insert(c.key);
  }
  // Six cases must give six keys; a tag shared by two entries would collapse them in the set.
  EXPECT_EQ(distinct.size(), std::size(cases));
  // The slot and the contract are not interchangeable.
  EXPECT_NE(storage_key(a, slot), storage_key(slot, a));
}

crypto::AuthPolicy some_policy() {
  return crypto::AuthPolicy::single({crypto::SchemeId::kSlhDsaSha2_128s, Bytes(32, 0x42)});
}

TEST(Account, EncodingFieldOrder) {
  const Account acc{0x0102, 0x0304, some_policy()};
  const Bytes enc = acc.encode();
  // 17 fixed bytes (two 8-byte integers and a one-byte policy flag), then 42 bytes for the single
  // 32-byte key policy.
  ASSERT_EQ(enc.size(), 8 + 8 + 1 + (1 + 4 + 1 + 4 + 32));
  // 0x0102 and 0x0304 appear low byte first, and the flag byte is 1 because a policy is present.
  EXPECT_EQ(to_hex(ByteSpan(enc).first(17)), "0201000000000000" "0403000000000000" "01");
  EXPECT_EQ(*codec::decode<Account>(enc), acc);
  // With no policy the flag is 0, so the default account encodes to 17 zero bytes.
  EXPECT_EQ(Account{}.encode(), Bytes(17, 0));
}

TEST(Account, UntouchedAddressReadsAsDefaultAndAddsNothing) {
  state::StateTree state;
  const Account acc = read_account(state, addr(1));
  EXPECT_TRUE(acc.is_default());
  EXPECT_EQ(acc, Account{});
  EXPECT_EQ(state.size(), 0u);
  // A read miss must not insert anything, so the tree stays empty and keeps the empty root.
  EXPECT_EQ(state.root(), Hash32{});
}

TEST(Account, WritingTheDefaultRemovesTheEntry) {
  state::StateTree state;
  write_account(state, addr(1), Account{50, 1, std::nullopt});
  // The root with only addr(1) stored is the reference for the following no-op write.
  const Hash32 with_one = state.root();

  // A fresh address written back as the default leaves no trace.
  write_account(state, addr(2), Account{});
  EXPECT_EQ(state.size(), 1u);
  EXPECT_EQ(state.root(), with_one);
  EXPECT_FALSE(state.get(account_key(addr(2))).has_value());

  // A stored account brought back to the default is removed.
  write_account(state, addr(1), Account{});
  EXPECT_EQ(state.size(), 0u);
  EXPECT_EQ(state.root(), Hash32{});
}

TEST(Account, OnlyAllThreeDefaultFieldsMakeTheDefault) {
  // Each case differs from the default in exactly one field, and each must still be stored with
  // its exact encoding.
  const Account not_default[] = {
      {1, 0, std::nullopt},
      {0, 1, std::nullopt},
      {0, 0, some_policy()},
  };
  for (const Account& acc : not_default) {
    state::StateTree state;
    write_account(state, addr(3), acc);
    EXPECT_EQ(state.size(), 1u);
    EXPECT_EQ(read_account(state, addr(3)), acc);
    EXPECT_EQ(stored(state, account_key(addr(3))), acc.encode());
  }
}

TEST(Account, GenesisStoresEvenTheDefault) {
  state::StateTree state;
  // store_account skips the default-account rule, so Account{} takes an entry and changes the
  // root.
  store_account(state, addr(4), Account{});
  EXPECT_EQ(state.size(), 1u);
  EXPECT_NE(state.root(), Hash32{});
  EXPECT_EQ(read_account(state, addr(4)), Account{});
}

TEST(AccountDeathTest, DamagedStoredAccountIsFatal) {
  state::StateTree state;
  // Three bytes are fewer than the 17-byte minimum encoding, so decoding fails and read_account
  // aborts with this message.
  const Bytes garbage = {1, 2, 3};
  state.set(account_key(addr(5)), ByteSpan(garbage));
  EXPECT_DEATH(read_account(state, addr(5)), "stored account decodes");
}

TEST(Params, TwentyEightBytesInFieldOrder) {
  // 10'000'000'000 is 0x2540be400, written low byte first as 00e40b5402; 200 is 0xc8, 500 is 0x1f4
  // and 2000 is 0x7d0 as 4-byte values.
  const Params p{10'000'000'000, 1'209'600'000, 200, 500, 2000};
  const Bytes enc = p.encode();
  EXPECT_EQ(to_hex(enc),
            "00e40b5402000000"  // min_stake
            "0008194800000000"  // unbonding
            "c8000000"          // max_missed_blocks
            "f4010000"          // double_sign_slash
            "d0070000");        // max_block_txs
  EXPECT_EQ(*codec::decode<Params>(enc), p);

  state::StateTree state;
  // write_params stores exactly these 28 bytes under params_key.
  write_params(state, p);
  EXPECT_EQ(stored(state, params_key()), enc);
}

// Stands in for the staking registry: any record with a canonical encoding.
struct ToyRegistry {
  std::vector<std::uint64_t> stakes;
  bool operator==(const ToyRegistry&) const = default;
  // Applies the codec visitor s to each member; here there is only stakes.
  template <class S, class Self>
  static void fields(S& s, Self& self) { s(self.stakes); }
};

TEST(Registry, RoundTripsUnderItsKey) {
  state::StateTree state;
  const ToyRegistry reg{{5, 6}};
  write_registry(state, reg);
  EXPECT_EQ(read_registry<ToyRegistry>(state), reg);
  EXPECT_EQ(stored(state, registry_key()), codec::encode(reg, "test"));
}

TEST(RegistryDeathTest, MissingOrDamagedRegistryIsFatal) {
  state::StateTree state;
  // A tree without a registry entry is fatal here, not read as a default.
  EXPECT_DEATH(read_registry<ToyRegistry>(state), "registry is always in the state");
  const Bytes garbage = {9};
  state.set(registry_key(), ByteSpan(garbage));
  EXPECT_DEATH(read_registry<ToyRegistry>(state), "stored registry decodes");
}

TEST(ReceiptsRoot, AbsentUntilWritten) {
  state::StateTree state;
  EXPECT_FALSE(read_receipts_root(state).has_value());
  // Unlike accounts, an all-zero root is still stored and takes one entry.
  write_receipts_root(state, Hash32{});
  EXPECT_EQ(read_receipts_root(state), Hash32{});
  EXPECT_EQ(state.size(), 1u);
  Hash32 root;
  root.fill(0xee);
  // A second write replaces the stored root under the same key.
  write_receipts_root(state, root);
  EXPECT_EQ(read_receipts_root(state), root);
}

}  // namespace
}  // namespace l1::ledger
