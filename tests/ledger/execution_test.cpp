// Applying transactions: the check order, refusals that leave no trace, fees,
// contract gas settlement and the block's byte and gas counters.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "crypto/account_keys.h"
#include "crypto/signature.h"
#include "ledger/contract_fixture.h"
#include "ledger/execution/execution.h"
#include "ledger/execution/gas.h"
#include "ledger/records/gas_schedule.h"
#include "ledger/records/limits.h"
#include "ledger/records/tx_signing.h"
#include "ledger/staking/staking.h"
#include "ledger/state/account_entries.h"

namespace l1::ledger {
namespace {

using testing::address_of;

// Chain id that every transaction built by make_tx carries; the "chain id before size" case sends
// kChain + 1 to get a mismatch.
constexpr std::uint32_t kChain = 0x1000'0077;
// Largest Amount, used to push balances to the edge so that one more unit overflows.
constexpr Amount kMax = std::numeric_limits<Amount>::max();
// Minimum stake passed into the fixture's Params; the Stake tests lock exactly this amount or one
// unit less.
constexpr Amount kMinStake = 10'000'000'000;

// Four account key sets built once from four distinct fill seeds, so each index always gives the
// same address and policy across tests; at() throws for an index past 3.
const crypto::AccountKeys& keys_of(std::size_t i) {
  static const std::vector<crypto::AccountKeys> keys = [] {
    std::vector<crypto::AccountKeys> out;
    for (std::uint8_t k = 0; k < 4; ++k) {
      crypto::Seed seed;
      seed.fill(static_cast<std::uint8_t>(0x40 + k));
      out.push_back(crypto::account_keys(seed, false));
    }
    return out;
  }();
  return keys.at(i);
}

// Fixed ML-DSA-65 keypair that the Stake tests use as the validator key, separate from the account
// keys.
crypto::Keypair validator_keypair() {
  crypto::Seed seed;
  seed.fill(0x7a);
  return crypto::Keypair::from_seed(crypto::SchemeId::kMlDsa65, seed);
}

// Witness lengths are fixed per scheme, so the size is known before signing.
std::size_t size_before_signing(const TxBody& body, const crypto::AuthPolicy& policy, RevealPolicy reveal) {
  // Zero-filled signatures of the right length stand in for real ones, so the encoded size matches
  // the signed transaction's size as long as the same number of signatures is used.
  Witness placeholder;
  if (reveal == RevealPolicy::kYes) placeholder.policy = policy;
  // One placeholder for each of the first `threshold` keys, indexed 0 to threshold - 1, which
  // matches the signature count sign_transaction is expected to produce.
  for (std::size_t i = 0; i < policy.threshold; ++i) {
    const crypto::SchemeId scheme = policy.keys[i].scheme;
    placeholder.sigs.push_back({static_cast<std::uint8_t>(i), {scheme, Bytes(crypto::signature_length(scheme))}});
  }
  // The policy goes into the witness only under kYes, so a revealing transaction is larger than
  // the same one signed with kNo.
  return Transaction{body, placeholder}.size();
}

// Settings for make_tx; the defaults give a first transaction (nonce 0) that reveals its policy
// and offers no room above the base fee.
struct TxOptions {
  std::uint64_t nonce = 0;
  // The base fee is the transaction's encoded size, so max_fee = size + fee_room; in the Gas test,
  // fee_room 10,000 buys the capped 5,000,000 gas.
  Amount fee_room = 0;  // max_fee above the base fee
  RevealPolicy reveal = RevealPolicy::kYes;
};

// Signed by account `who`, with max_fee = size + fee_room.
Transaction make_tx(std::size_t who, Action action, TxOptions options = {}) {
  const crypto::AccountKeys& keys = keys_of(who);
  TxBody body{kChain, keys.address, options.nonce, 0, std::move(action)};
  // max_fee must be set before signing because it is part of the signed body; the size is computed
  // from the placeholder witness for this reason.
  body.max_fee = size_before_signing(body, keys.policy, options.reveal) + options.fee_room;
  Transaction tx = sign_transaction(std::move(body), keys, options.reveal);
  // Checks that the placeholder size was right, which is what keeps fee_room exact.
  EXPECT_EQ(tx.size(), tx.body.max_fee - options.fee_room);
  return tx;
}

TxError err(TxErrorKind kind) { return TxError::of(kind); }

// Compares every BlockContext field that is listed here, so a refusal that bumps the byte or gas
// counter, or changes any other of these fields, fails the test.
bool same_block(const BlockContext& a, const BlockContext& b) {
  return a.fee_recipient == b.fee_recipient && a.bytes_used == b.bytes_used && a.height == b.height &&
         a.time == b.time && a.gas_used == b.gas_used && a.version == b.version;
}

// Public so that the table's setup functions can reach it.
class Execution : public ::testing::Test {
 public:
  // Params passed in positional order; the 3 is max_missed_blocks as the staking tests show, and
  // 500 is the double-sign share out of 10,000. Block height and time are fixed so nonces and
  // receipts come out the same on every run.
  Execution() {
    chain.chain_id = kChain;
    chain.params = Params{kMinStake, 1'209'600'000, 3, 500, 2000};
    block.fee_recipient = proposer;
    block.height = 5;
    block.time = 1'700'000'000'000;
  }

  const crypto::Address& addr(std::size_t who) const { return keys_of(who).address; }

  // Writes straight into the committed tree, not into pending, so the setup counts as state from
  // before the block.
  void put(const crypto::Address& a, Amount balance, std::uint64_t nonce = 0,
           std::optional<crypto::AuthPolicy> policy = std::nullopt) {
    write_account(tree, a, Account{balance, nonce, std::move(policy)});
  }
  // An account whose policy is already registered.
  void put_registered(std::size_t who, Amount balance, std::uint64_t nonce = 0) {
    // Stores the key's policy with the account, so later transactions from it must be signed
    // without revealing.
    put(addr(who), balance, nonce, keys_of(who).policy);
  }

  // The size passed as the base fee is the real encoded size. A non-null `verified` is a policy
  // already resolved and checked elsewhere, as precheck_transaction returns.
  Result<Receipt, TxError> apply(const Transaction& tx, const crypto::AuthPolicy* verified = nullptr) {
    return apply_transaction(chain, pending, registry, tx, tx.size(), block, verified);
  }
  // Lets a test claim a size other than the real encoding, which is how the size-limit cases test
  // limits without building huge transactions.
  Result<Receipt, TxError> apply(const Transaction& tx, std::size_t size) {
    return apply_transaction(chain, pending, registry, tx, size, block, nullptr);
  }

  // The root the block would commit now: every pending change included.
  Hash32 committed_root() const {
    // Commits into a copy so the fixture's tree and pending changes stay as they were; comparing
    // two of these roots shows whether a call left anything behind.
    state::StateTree copy = tree;
    pending.commit_to(copy);
    return copy.root();
  }

  // Read through pending, so it includes changes that have not been committed yet.
  Amount balance(const crypto::Address& a) const { return pending.account(a).balance; }

  // Block fee recipient; every base fee and gas fee in these tests is credited here.
  const crypto::Address proposer = address_of(0xfe);
  state::StateTree tree;
  PendingState pending{tree};
  Registry registry;
  ChainContext chain;
  BlockContext block;
};

// gas_limit_for gives 1,000 gas per unit of fee room, capped at 5,000,000; gas_fee charges one
// unit per started 1,000 gas.
TEST(Gas, FeeRoomBuysCappedGasPaidRoundedUp) {
  struct Case {
    Amount fee_room;
    std::uint64_t limit;
    Amount prepaid;
  };
  // Rows are fee room, the gas limit it buys and its prepaid fee; the kMax row shows the cap holds
  // without overflowing the multiplication.
  const Case cases[] = {
      {0, 0, 0},         {1, 1'000, 1},         {4'999, 4'999'000, 4'999},
      {10'000, 5'000'000, 5'000}, {kMax, 5'000'000, 5'000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gas_limit_for(c.fee_room), c.limit) << c.fee_room;
    EXPECT_EQ(gas_fee(c.limit), c.prepaid) << c.fee_room;
  }
  // 1,234,567 gas of a 5,000-unit prepayment: pays 1,235, gets 3,765 back.
  EXPECT_EQ(gas_fee(1'234'567), 1'235u);
  // Refund example: 10,000 of fee room buys the 5,000,000 cap, which prepays 5,000; a run of
  // 1,234,567 gas costs 1,235, so 3,765 goes back.
  EXPECT_EQ(gas_fee(gas_limit_for(10'000)) - gas_fee(1'234'567), 3'765u);
  EXPECT_EQ(gas_fee(1'000), 1u);
  // One gas past a whole thousand costs a full extra unit.
  EXPECT_EQ(gas_fee(1'001), 2u);
}

// Each case breaks one thing of an otherwise valid first transfer from
// account 0 (revealing its policy) and, where it matters, something checked
// later too, so the case shows which check comes first. Every refusal must
// leave the pending state, registry and block counters as they were.
TEST_F(Execution, ChecksRunInOrderAndRefusalsLeaveNoTrace) {
  using Setup = std::function<Transaction(Execution&)>;
  // Plain transfer from account 0 to account 1, at nonce 0, revealing its policy, with max_fee
  // equal to its size.
  const auto transfer = [](Execution& t, Amount amount = 100) {
    return make_tx(0, Transfer{t.addr(1), amount});
  };
  // Threshold 0 over one real key; it derives an address of its own, so it can be revealed under
  // that address and still be refused.
  const crypto::AuthPolicy malformed{0, {keys_of(0).policy.keys[0]}};
  struct Case {
    const char* name;
    Setup setup;
    TxError expected;
    // When non-zero, the size passed to apply_transaction in place of the real encoding; 0 means
    // use tx.size().
    std::size_t size_override = 0;
  };
  const Case cases[] = {
      {"chain id before size",
       [&](Execution& t) {
         Transaction tx = transfer(t);
         // The override below also makes the transaction too large; kChainId must still win.
         tx.body.chain_id = kChain + 1;
         return tx;
       },
       err(TxErrorKind::kChainId), kMaxTxBytes + 1},
      {"size before block room",
       [&](Execution& t) {
         // Block already full and the transaction too large; kTooLarge must come first.
         t.block.bytes_used = kMaxBlockTxBytes;
         return transfer(t);
       },
       err(TxErrorKind::kTooLarge), kMaxTxBytes + 1},
      {"block room before policy",
       [&](Execution& t) {
         Transaction tx = transfer(t);
         tx.witness.policy.reset();
         // Leaves one byte less room than the transaction needs; the missing reveal that would
         // also fail is not reached.
         t.block.bytes_used = kMaxBlockTxBytes - tx.size() + 1;
         return tx;
       },
       err(TxErrorKind::kBlockFull)},
      {"never revealed",
       [&](Execution& t) {
         Transaction tx = transfer(t);
         // Account 0 exists in the tree with no policy, and the witness now carries none either.
         tx.witness.policy.reset();
         return tx;
       },
       err(TxErrorKind::kPolicyNotRevealed)},
      {"revealed policy of another address",
       [&](Execution& t) {
         Transaction tx = transfer(t);
         // Account 1's policy does not derive account 0's address.
         tx.witness.policy = keys_of(1).policy;
         return tx;
       },
       err(TxErrorKind::kBadReveal)},
      {"revealed policy malformed although its address matches",
       [&](Execution& t) {
         Transaction tx = transfer(t);
         tx.body.from = malformed.address();
         // Sender and revealed policy agree on the address, so only the policy's own threshold of
         // 0 is left to refuse it.
         tx.witness.policy = malformed;
         t.put(tx.body.from, 1'000'000);
         return tx;
       },
       err(TxErrorKind::kBadReveal)},
      {"revealed again",
       [&](Execution& t) {
         // Account 0's policy is already stored, and make_tx reveals it by default.
         t.put_registered(0, 1'000'000);
         return transfer(t);
       },
       err(TxErrorKind::kUnexpectedReveal)},
      {"one signature more than the threshold",
       [&](Execution& t) {
         Transaction tx = transfer(t);
         // Two signatures for a threshold-1 policy are refused, not ignored.
         tx.witness.sigs.push_back(tx.witness.sigs[0]);
         return tx;
       },
       err(TxErrorKind::kBadSignature)},
      {"signed by another key, before the nonce",
       [&](Execution& t) {
         Transaction tx = make_tx(0, Transfer{t.addr(1), 100}, {.nonce = 3});
         // Signatures by key 1 over an identical body; the nonce of 3 against the account's 0
         // shows that the signature is checked before the nonce.
         tx.witness.sigs = make_tx(1, Transfer{t.addr(1), 100}, {.nonce = 3}).witness.sigs;
         return tx;
       },
       err(TxErrorKind::kBadSignature)},
      {"nonce ahead",
       [&](Execution& t) {
         // Stored nonce 5, transaction nonce 7; TxError::nonce lists the expected nonce first,
         // then the given one.
         t.put_registered(0, 1'000'000, 5);
         return make_tx(0, Transfer{t.addr(1), 100}, {.nonce = 7, .reveal = RevealPolicy::kNo});
       },
       TxError::nonce(5, 7)},
      {"max_fee one below the size, before the balance",
       [&](Execution& t) {
         t.put(t.addr(0), 0);
         Transaction tx = transfer(t);
         // Re-signed after the change so the signature is valid and only the fee is short; the
         // account holds 0, so this also shows the fee check comes before the balance check.
         tx.body.max_fee -= 1;
         return sign_transaction(tx.body, keys_of(0), RevealPolicy::kYes);
       },
       TxError::fee_too_low(0, 0)},  // filled in below: size, size - 1
      {"balance below the base fee",
       [&](Execution& t) {
         Transaction tx = transfer(t, 0);
         // Amount 0, so the whole cost is the base fee of tx.size(); the balance is one unit
         // short.
         t.put(t.addr(0), tx.size() - 1);
         return tx;
       },
       err(TxErrorKind::kInsufficientBalance)},
      {"balance below fee plus amount",
       [&](Execution& t) {
         Transaction tx = transfer(t, 100);
         // The cost is size + 100; the balance is one unit short.
         t.put(t.addr(0), tx.size() + 99);
         return tx;
       },
       err(TxErrorKind::kInsufficientBalance)},
      {"recipient overflow",
       [&](Execution& t) {
         // Receiving 100 would take account 1 to kMax + 1.
         t.put(t.addr(1), kMax - 99);
         return transfer(t, 100);
       },
       err(TxErrorKind::kOverflow)},
      {"fee recipient overflow",
       [&](Execution& t) {
         Transaction tx = transfer(t, 100);
         // The base fee equals the size, which would take the proposer to kMax + 1.
         t.put(t.proposer, kMax - tx.size() + 1);
         return tx;
       },
       err(TxErrorKind::kOverflow)},
      {"malformed new policy",
       [&](Execution&) { return make_tx(0, SetPolicy{malformed}); },
       err(TxErrorKind::kBadNewPolicy)},
      {"staking refusal",
       [&](Execution& t) { return make_tx(0, Unstake{t.addr(2)}); },
       err(TxErrorKind::kUnknownValidator)},
      {"contract gas beyond the block's room",
       [&](Execution& t) {
         // The 10,000 fee room asks for the capped gas limit, which no longer fits into what is
         // left of the block.
         t.block.gas_used = kMaxBlockGas - kMaxTxGas + 1;
         return make_tx(0, Call{t.addr(2), {}, 0}, {.fee_room = 10'000});
       },
       err(TxErrorKind::kBlockFull)},
      {"balance below the gas prepayment",
       [&](Execution& t) {
         Transaction tx = make_tx(0, Call{t.addr(2), {}, 0}, {.fee_room = 10'000});
         // The 5,000,000 gas limit prepays gas_fee 5,000 on top of the base fee; the balance is
         // one unit short.
         t.put(t.addr(0), tx.size() + 4'999);
         return tx;
       },
       err(TxErrorKind::kInsufficientBalance)},
  };

  // Each case starts from an empty tree, fresh pending state and zero block counters, with only
  // account 0 funded and unregistered; the registry is not reset but is compared before and after.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Execution& t = *this;
    tree = state::StateTree();
    pending = PendingState(tree);
    block.bytes_used = 0;
    block.gas_used = 0;
    put(addr(0), 1'000'000);
    Transaction tx = c.setup(t);
    const std::size_t size = c.size_override ? c.size_override : tx.size();
    TxError expected = c.expected;
    // fee_too_low carries the required fee (the size) and the offered max_fee, which this case set
    // one below it.
    if (expected.kind == TxErrorKind::kFeeTooLow) expected = TxError::fee_too_low(size, size - 1);

    const Hash32 root = committed_root();
    const Registry registry_before = registry;
    const BlockContext block_before = block;
    auto result = apply(tx, size);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), expected);
    EXPECT_EQ(committed_root(), root);
    // The sender must not even appear as a touched pending account after a refusal.
    EXPECT_EQ(pending.pending_account(addr(0)), nullptr);
    EXPECT_EQ(registry, registry_before);
    EXPECT_TRUE(same_block(block, block_before));
  }
}

TEST_F(Execution, SizeLimitIsInclusive) {
  // Half of kMax covers max_fee = size + kMaxTxBytes without overflowing.
  put(addr(0), kMax / 2);
  Transaction tx = make_tx(0, Transfer{addr(1), 1}, {.fee_room = kMaxTxBytes});
  // Size passed as exactly kMaxTxBytes must pass, so the limit check counts equal as within.
  auto at_limit = apply(tx, kMaxTxBytes);
  ASSERT_TRUE(at_limit.ok()) << at_limit.error();
  EXPECT_EQ(block.bytes_used, kMaxTxBytes);
  // The fee paid is the size that was passed in, not max_fee, which is higher here.
  EXPECT_EQ(balance(proposer), kMaxTxBytes);
}

TEST_F(Execution, FirstTransferRegistersPolicyAndMovesExactBalance) {
  Transaction tx = make_tx(0, Transfer{addr(1), 250});
  // Exactly fee plus amount, so the sender should end at 0.
  put(addr(0), tx.size() + 250);
  auto receipt = apply(tx);
  ASSERT_TRUE(receipt.ok()) << receipt.error();
  // A plain transfer gives a default Receipt, with no gas, output or events.
  EXPECT_EQ(receipt.value(), Receipt{});
  const Account sender = pending.account(addr(0));
  EXPECT_EQ(sender.balance, 0u);
  EXPECT_EQ(sender.nonce, 1u);
  EXPECT_EQ(sender.policy, keys_of(0).policy);
  EXPECT_EQ(balance(addr(1)), 250u);
  EXPECT_EQ(balance(proposer), tx.size());
  EXPECT_EQ(block.bytes_used, tx.size());
  EXPECT_EQ(block.gas_used, 0u);

  // The policy is registered now: revealing it again is refused, signing
  // without the reveal goes through.
  pending.set_account(addr(0), Account{10'000, 1, keys_of(0).policy});
  EXPECT_EQ(apply(make_tx(0, Transfer{addr(1), 1}, {.nonce = 1})).error(), err(TxErrorKind::kUnexpectedReveal));
  EXPECT_TRUE(apply(make_tx(0, Transfer{addr(1), 1}, {.nonce = 1, .reveal = RevealPolicy::kNo})).ok());
}

TEST_F(Execution, TransferToOneselfCostsTheBaseFee) {
  // Transfer of 400 to the sender itself.
  Transaction tx = make_tx(0, Transfer{addr(0), 400});
  // The amount must be covered even though it does not move.
  put(addr(0), tx.size() + 399);
  EXPECT_EQ(apply(tx).error(), err(TxErrorKind::kInsufficientBalance));
  put(addr(0), tx.size() + 400);
  ASSERT_TRUE(apply(tx).ok());
  // Starts at size + 400, pays size to the proposer, and the 400 comes back: 400.
  EXPECT_EQ(balance(addr(0)), 400u);
  EXPECT_EQ(balance(proposer), tx.size());
}

TEST_F(Execution, ZeroTransferToFreshAddressStoresNothingForIt) {
  put(addr(0), 1'000'000);
  // Snapshot of the tree with only account 0 in it, taken before the transfer.
  state::StateTree without_recipient = tree;
  Transaction tx = make_tx(0, Transfer{addr(1), 0});
  ASSERT_TRUE(apply(tx).ok());
  // Same root as crediting only the sender and proposer.
  write_account(without_recipient, addr(0), pending.account(addr(0)));
  write_account(without_recipient, proposer, pending.account(proposer));
  // Any entry written for the zero-amount recipient would make these roots differ.
  EXPECT_EQ(committed_root(), without_recipient.root());
}

TEST_F(Execution, FeeRecipientMaySendOrReceive) {
  // First the sender is also the fee recipient.
  block.fee_recipient = addr(0);
  Transaction tx = make_tx(0, Transfer{addr(1), 10});
  put(addr(0), tx.size() + 10);
  ASSERT_TRUE(apply(tx).ok());
  // Starts at size + 10, pays 10 and the fee, and gets the fee back: size.
  EXPECT_EQ(balance(addr(0)), tx.size());

  block.fee_recipient = addr(1);
  Transaction next = make_tx(0, Transfer{addr(1), 5}, {.nonce = 1, .reveal = RevealPolicy::kNo});
  // Replaces the balance so the second transfer is exactly covered.
  pending.set_account(addr(0), Account{next.size() + 5, 1, keys_of(0).policy});
  ASSERT_TRUE(apply(next).ok());
  // Account 1 holds the 10 from the first transfer, the 5 from this one and this transaction's
  // fee.
  EXPECT_EQ(balance(addr(1)), 10 + 5 + next.size());
}

TEST_F(Execution, TwoKeyPolicyNeedsExactlyBothSignaturesInOrder) {
  // Account 0 adopts a policy of its own key and account 1's key.
  const crypto::AuthPolicy pair{2, {keys_of(0).policy.keys[0], keys_of(1).policy.keys[0]}};
  put_registered(0, 1'000'000);
  // Signed under the current single-key policy, which is why there is no reveal.
  ASSERT_TRUE(apply(make_tx(0, SetPolicy{pair}, {.reveal = RevealPolicy::kNo})).ok());
  EXPECT_EQ(pending.account(addr(0)).policy, pair);

  // Nonce 1 because SetPolicy used nonce 0; 20,000 leaves ample max_fee over the size.
  TxBody body{kChain, addr(0), 1, 0, Transfer{addr(2), 1}};
  body.max_fee = 20'000;
  // Only key 0's keypairs are offered, so the witness holds one signature, at index 0.
  const Witness own = sign_witness(body, std::span(keys_of(0).keypairs), pair, RevealPolicy::kNo);
  ASSERT_EQ(own.sigs.size(), 1u);
  // Key 1's signature is made by hand and put at index 1 below.
  const crypto::Signature second = crypto::sign(keys_of(1).keypairs[0], body.sighash());
  const crypto::IndexedSig first_sig = own.sigs[0];
  const crypto::IndexedSig second_sig{1, second};

  struct Case {
    const char* name;
    std::vector<crypto::IndexedSig> sigs;
    bool ok;
  };
  // Refused cases leave no trace and keep nonce 1, so each case is applied to the same state; the
  // only accepted case must be last, since it advances the nonce.
  const Case cases[] = {
      {"one of two", {first_sig}, false},
      {"falling indexes", {second_sig, first_sig}, false},
      {"same index twice", {first_sig, {0, second}}, false},
      {"three for two", {first_sig, second_sig, second_sig}, false},
      {"both in order", {first_sig, second_sig}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = apply(Transaction{body, Witness{std::nullopt, c.sigs}});
    if (c.ok) {
      EXPECT_TRUE(result.ok());
    } else {
      EXPECT_EQ(result.error(), err(TxErrorKind::kBadSignature));
    }
  }
}

TEST_F(Execution, VerifiedPolicySkipsSignatureWorkOnlyWhenItMatches) {
  put(addr(0), 1'000'000);
  Transaction tx = make_tx(0, Transfer{addr(1), 1});
  // Corrupts the only signature, so a full check must fail.
  tx.witness.sigs[0].signature.bytes[0] ^= 1;
  const crypto::AuthPolicy other = keys_of(1).policy;
  // A verified policy that does not match the sender's policy is not trusted, so the signatures
  // are checked and the corruption is found.
  EXPECT_EQ(apply(tx, &other).error(), err(TxErrorKind::kBadSignature));
  // When the verified policy matches, the signature check is skipped and the corrupted transaction
  // still goes through.
  EXPECT_TRUE(apply(tx, &keys_of(0).policy).ok());
}

TEST_F(Execution, PrecheckResolvesAndVerifies) {
  put(addr(0), 1'000'000);
  Transaction tx = make_tx(0, Transfer{addr(1), 1});
  // Returns the policy the transaction resolves to, here the one it reveals, after checking its
  // signatures against it.
  auto policy = precheck_transaction(pending, tx);
  ASSERT_TRUE(policy.ok());
  EXPECT_EQ(policy.value(), keys_of(0).policy);
  tx.witness.sigs[0].signature.bytes[5] ^= 1;
  EXPECT_EQ(precheck_transaction(pending, tx).error(), err(TxErrorKind::kBadSignature));
  tx.witness.policy.reset();
  // With a bad signature and no reveal, the missing policy is reported first.
  EXPECT_EQ(precheck_transaction(pending, tx).error(), err(TxErrorKind::kPolicyNotRevealed));
}

TEST_F(Execution, StakeTakesTheAmountAfterTheStakingChecks) {
  const crypto::Keypair validator = validator_keypair();
  const crypto::AuthPolicy key = crypto::AuthPolicy::single(validator.public_key());
  // Proof signed by the validator key over the chain and the staking account, addr(0).
  const auto proof = make_stake_proof(kChain, addr(0), std::span(&validator, 1), key);
  const Transaction good = make_tx(0, Stake{key, kMinStake, proof});
  // Same validator key, but the proof names addr(1), so it does not match the sender.
  const Transaction bad_proof = make_tx(0, Stake{key, kMinStake, make_stake_proof(kChain, addr(1), std::span(&validator, 1), key)});

  // A staking refusal comes before the balance check of the stake.
  put(addr(0), good.size() + kMinStake - 1);
  EXPECT_EQ(apply(bad_proof).error(), err(TxErrorKind::kBadStakeProof));
  // The good proof passes the staking checks, and only then is the balance found short.
  EXPECT_EQ(apply(good).error(), err(TxErrorKind::kInsufficientBalance));
  EXPECT_TRUE(registry.validators.empty());

  put(addr(0), good.size() + kMinStake);
  auto receipt = apply(good);
  ASSERT_TRUE(receipt.ok()) << receipt.error();
  EXPECT_EQ(receipt.value(), Receipt{});
  EXPECT_EQ(balance(addr(0)), 0u);
  ASSERT_EQ(registry.validators.size(), 1u);
  // The whole stake was taken from the balance and recorded; receipt is the default, as for a
  // plain transfer.
  EXPECT_EQ(registry.validators[0].stake, kMinStake);
  EXPECT_EQ(registry.validators[0].owner, addr(0));
}

TEST_F(Execution, StakeRefusedAtTheFeeRecipientLeavesTheRegistry) {
  const crypto::Keypair validator = validator_keypair();
  const crypto::AuthPolicy key = crypto::AuthPolicy::single(validator.public_key());
  const Transaction tx =
      make_tx(0, Stake{key, kMinStake, make_stake_proof(kChain, addr(0), std::span(&validator, 1), key)});
  // Enough for fee and stake; the refusal must come from the proposer side.
  put(addr(0), kMinStake * 2);
  // Any non-zero fee overflows the proposer, after the staking action has run.
  put(proposer, kMax);
  EXPECT_EQ(apply(tx).error(), err(TxErrorKind::kOverflow));
  // The validator that the action added is taken out again when the transaction is refused.
  EXPECT_TRUE(registry.validators.empty());
  EXPECT_EQ(pending.pending_account(addr(0)), nullptr);
}

class ContractExecution : public Execution {
 protected:
  // Deploys the probe contract from account 0 at nonce 0 and checks it lands at
  // contract_address(addr(0), 0); later calls start at nonce 1 and need no reveal, since this
  // deploy registered the policy.
  void SetUp() override {
    code = testing::read_contract("probe");
    ASSERT_FALSE(code.empty());
    put(addr(0), 100'000'000);
    auto receipt = apply(make_tx(0, Deploy{code, {}, 0}, {.fee_room = 10'000}));
    ASSERT_TRUE(receipt.ok()) << receipt.error();
    ASSERT_TRUE(receipt->success);
    probe = contract_address(addr(0), 0);
    ASSERT_EQ(receipt->created, probe);
    nonce = 1;
  }

  // Uses the fixture nonce and then advances it, so a refused call must be followed by --nonce.
  Transaction call_tx(Bytes input, Amount value = 0, Amount fee_room = 10'000) {
    return make_tx(0, Call{probe, std::move(input), value},
                   {.nonce = nonce++, .fee_room = fee_room, .reveal = RevealPolicy::kNo});
  }

  Bytes code;
  crypto::Address probe{};
  std::uint64_t nonce = 0;
};

TEST_F(ContractExecution, DeploymentChargesGasUsedRoundedUp) {
  // Second deployment of the same code, at the fixture's current nonce, so its address differs
  // from probe's.
  Transaction tx = make_tx(0, Deploy{code, {}, 0}, {.nonce = nonce, .fee_room = 10'000, .reveal = RevealPolicy::kNo});
  const Amount sender_before = balance(addr(0));
  const Amount proposer_before = balance(proposer);
  const std::uint64_t gas_before = block.gas_used;
  auto receipt = apply(tx);
  ASSERT_TRUE(receipt.ok());
  ASSERT_TRUE(receipt->success);
  EXPECT_EQ(receipt->created, contract_address(addr(0), nonce));
  EXPECT_TRUE(receipt->output.empty());
  // Gas covers at least the per-byte charge for the code plus the call charge.
  EXPECT_GT(receipt->gas_used, kDeployGasPerByte * code.size() + kCallGas);
  const Amount fee = gas_fee(receipt->gas_used);
  // Sender pays the base fee plus the used gas rounded up, not the 5,000 prepaid; the proposer
  // receives both.
  EXPECT_EQ(balance(addr(0)), sender_before - tx.size() - fee);
  EXPECT_EQ(balance(proposer), proposer_before + tx.size() + fee);
  EXPECT_EQ(block.gas_used, gas_before + receipt->gas_used);
}

TEST_F(ContractExecution, ZeroFeeRoomRunsOutOfGasAndPaysTheBaseFee) {
  // Fee room 0 gives a gas limit of 0.
  Transaction tx = call_tx(Bytes{0}, 0, 0);
  const Amount before = balance(addr(0));
  auto receipt = apply(tx);
  ASSERT_TRUE(receipt.ok());
  EXPECT_FALSE(receipt->success);
  EXPECT_EQ(std::string(receipt->output.begin(), receipt->output.end()), "out of gas");
  // The run is a failure, but the transaction still counts: no gas is charged and the base fee is
  // taken.
  EXPECT_EQ(receipt->gas_used, 0u);
  EXPECT_EQ(balance(addr(0)), before - tx.size());
  // call_tx already advanced the fixture nonce, so equality means the account nonce moved too.
  EXPECT_EQ(pending.account(addr(0)).nonce, nonce);
}

TEST_F(ContractExecution, FailedCallKeepsFeeAndNonceButNoEvents) {
  // Probe input of 1 followed by a u32 3 makes the call fail with 3 zero bytes of output.
  Bytes revert{1};
  testing::put_u32(revert, 3);
  Transaction tx = call_tx(revert, 700);
  const Amount before = balance(addr(0));
  auto receipt = apply(tx);
  ASSERT_TRUE(receipt.ok());
  EXPECT_FALSE(receipt->success);
  EXPECT_EQ(receipt->output, Bytes(3, 0));
  EXPECT_TRUE(receipt->events.empty());
  // The 700 sent with the failed call is returned; only the base fee and gas are kept.
  EXPECT_EQ(balance(addr(0)), before - tx.size() - gas_fee(receipt->gas_used));  // the value came back
  EXPECT_EQ(balance(probe), 0u);
}

TEST_F(ContractExecution, SenderIsReloadedAfterTheRun) {
  // Sends 700 in and has 200 sent back to the sender.
  Bytes send{7};
  testing::put(send, addr(0));
  testing::put_u64(send, 200);
  Transaction tx = call_tx(send, 700);
  const Amount before = balance(addr(0));
  auto receipt = apply(tx);
  ASSERT_TRUE(receipt.ok());
  ASSERT_TRUE(receipt->success);
  // The 200 that the contract sends back during the run shows up only if the sender's account is
  // read again after the run, not kept from before it.
  EXPECT_EQ(balance(addr(0)), before - tx.size() - gas_fee(receipt->gas_used) - 700 + 200);
  // 700 in, 200 out.
  EXPECT_EQ(balance(probe), 500u);
}

TEST_F(ContractExecution, EventsReachTheReceipt) {
  Bytes emit{4};
  // Asks the probe to emit 2 events; each is tagged with the contract's address.
  testing::put_u32(emit, 2);
  auto receipt = apply(call_tx(emit));
  ASSERT_TRUE(receipt.ok());
  ASSERT_EQ(receipt->events.size(), 2u);
  EXPECT_EQ(receipt->events[1], (Event{probe, Bytes{1}}));
}

TEST_F(ContractExecution, RefusalAfterTheRunUndoesIt) {
  Bytes store{2};
  testing::put(store, Hash32{});
  testing::put_u32(store, 8);
  Transaction tx = call_tx(store, 300);
  // Proposer set so the base fee alone overflows it; the refusal comes after the contract has run
  // and written storage.
  pending.set_account(proposer, Account{kMax - tx.size() + 1, 0, std::nullopt});
  const Hash32 root = committed_root();
  const Account sender = pending.account(addr(0));
  const BlockContext block_before = block;
  auto result = apply(tx);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), err(TxErrorKind::kOverflow));
  EXPECT_EQ(committed_root(), root);
  EXPECT_EQ(pending.account(addr(0)), sender);
  // Neither the value, the storage write nor the fee may remain.
  EXPECT_EQ(pending.raw(storage_key(probe, Hash32{})), std::nullopt);
  EXPECT_TRUE(same_block(block, block_before));
}

TEST_F(ContractExecution, Version2CountsTheWholeLimitVersion3OnlyTheGasUsed) {
  // Version 2 adds each call's whole gas limit to the block counter, whatever it used.
  block.version = 2;
  // Room for exactly two calls at the full limit.
  block.gas_used = kMaxBlockGas - 2 * kMaxTxGas;
  ASSERT_TRUE(apply(call_tx(Bytes{0})).ok());
  ASSERT_TRUE(apply(call_tx(Bytes{0})).ok());
  EXPECT_EQ(block.gas_used, kMaxBlockGas);
  EXPECT_EQ(apply(call_tx(Bytes{0})).error(), err(TxErrorKind::kBlockFull));
  // The refused call did not use its nonce, but call_tx advanced it.
  --nonce;

  // Version 3 adds only the gas that was used, so three cheap calls fit into the same room.
  block.version = 3;
  block.gas_used = kMaxBlockGas - 2 * kMaxTxGas;
  std::uint64_t used = 0;
  for (int i = 0; i < 3; ++i) {
    auto receipt = apply(call_tx(Bytes{0}));
    ASSERT_TRUE(receipt.ok());
    EXPECT_LT(receipt->gas_used, kMaxTxGas / 10);
    used += receipt->gas_used;
  }
  // The counter grew by exactly the gas that the three receipts report.
  EXPECT_EQ(block.gas_used, kMaxBlockGas - 2 * kMaxTxGas + used);
}

}  // namespace
}  // namespace l1::ledger
