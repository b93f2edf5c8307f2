// The witness memo: only witnesses that verified are remembered, a changed
// signature, message or policy is checked afresh, and the oldest entries go
// first once the memo is full.
#include <gtest/gtest.h>

#include "crypto/account_keys.h"
#include "ledger/execution/execution.h"
#include "ledger/records/tx_signing.h"
#include "node/verified_witnesses.h"

namespace l1::node {
namespace {

// Counts what witness_verifies asks of the memo it is installed with.
class CountingMemo final : public ledger::WitnessMemo {
 public:
  // The method is const, yet it counts each query, which is why `asked` is declared mutable.
  bool contains(const ledger::WitnessKey& key) const override {
    ++asked;
    return inner.contains(key);
  }
  void insert(const ledger::WitnessKey& key) override {
    ++inserted;
    inner.insert(key);
  }
  // The real memo: both overrides pass every call through to it, so the counters watch the same
  // behaviour `witness_verifies` would get from a plain `VerifiedWitnesses`.
  VerifiedWitnesses inner;
  mutable int asked = 0;
  int inserted = 0;
};

// Installs the memo for as long as this object lives and installs nullptr when it is destroyed, so
// the test's local memo is not left installed once the test returns.
struct Installed {
  explicit Installed(ledger::WitnessMemo* memo) { ledger::install_witness_memo(memo); }
  ~Installed() { ledger::install_witness_memo(nullptr); }
};

TEST(VerifiedWitnesses, RemembersOnlyWhatVerified) {
  crypto::Seed seed{};
  seed.fill(7);
  const crypto::AccountKeys keys = crypto::account_keys(seed, false);
  ledger::TxBody body;
  body.from = keys.address;
  body.action = ledger::Transfer{keys.address, 5};
  const ledger::Transaction tx = ledger::sign_transaction(body, keys, ledger::RevealPolicy::kNo);
  const Hash32 sighash = tx.body.sighash();
  ledger::Witness forged = tx.witness;
  // Flipping one bit at byte 10 of the first signature gives a witness that differs from the real
  // one only in those signature bytes.
  forged.sigs[0].signature.bytes[10] ^= 1;
  Hash32 other = sighash;
  // A message one bit away from the signed sighash, so the genuine witness must not verify against
  // it.
  other[0] ^= 1;

  CountingMemo memo;
  Installed installed(&memo);
  EXPECT_FALSE(ledger::witness_verifies(keys.policy, forged, sighash));
  // A second check of the forged witness fails again; `inserted` staying 0 below shows the failure
  // was not stored.
  EXPECT_FALSE(ledger::witness_verifies(keys.policy, forged, sighash)) << "a failure is never remembered";
  EXPECT_EQ(memo.inserted, 0);
  EXPECT_TRUE(ledger::witness_verifies(keys.policy, tx.witness, sighash));
  EXPECT_EQ(memo.inserted, 1);
  EXPECT_TRUE(ledger::witness_verifies(keys.policy, tx.witness, sighash));
  // Still 1 after the second check: the memo answered it, so no second insert happened.
  EXPECT_EQ(memo.inserted, 1) << "the second check came from the memo";
  EXPECT_FALSE(ledger::witness_verifies(keys.policy, tx.witness, other)) << "another message is checked afresh";
  // With the genuine witness now in the memo, the forged one is still refused, so the memo tells
  // the two apart by their signature bytes.
  EXPECT_FALSE(ledger::witness_verifies(keys.policy, forged, sighash));
}

TEST(VerifiedWitnesses, ForgetsTheOldestWhenFull) {
  VerifiedWitnesses memo;
  // `key(n)` writes n's four bytes, low byte first, into the first four bytes of the witness
  // field. Each n therefore gives a distinct key.
  const auto key = [](std::uint32_t n) {
    ledger::WitnessKey k;
    for (int i = 0; i < 4; ++i) k.witness[i] = static_cast<std::uint8_t>(n >> (8 * i));
    return k;
  };
  // This inserts kCapacity + 1 keys, from 0 to kCapacity, which is one more than fits. Exactly one
  // key must go, and it should be key(0), the first one inserted.
  for (std::uint32_t n = 0; n <= VerifiedWitnesses::kCapacity; ++n) memo.insert(key(n));
  EXPECT_FALSE(memo.contains(key(0)));
  EXPECT_TRUE(memo.contains(key(1)));
  EXPECT_TRUE(memo.contains(key(VerifiedWitnesses::kCapacity)));
}

}  // namespace
}  // namespace l1::node
