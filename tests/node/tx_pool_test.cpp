// The pool against a small chain: every admission check in its place and
// with its text, by the plain and the pre-checked path; the size and room
// limits; re-admission after a block and after a refused proposal.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "crypto/account_keys.h"
#include "ledger/records/limits.h"
#include "ledger/blocks/block_apply.h"
#include "ledger/blocks/block_builder.h"
#include "ledger/execution/witness_memo.h"
#include "ledger/records/account.h"
#include "ledger/state/account_entries.h"
#include "ledger/records/block.h"
#include "ledger/records/params.h"
#include "ledger/records/tx_signing.h"
#include "ledger/staking/registry.h"
#include "ledger/staking/staking.h"
#include "ledger/state/chain_tip.h"
#include "ledger/state/fixed_entries.h"
#include "node/tx_pool.h"
#include "validators/commit.h"
#include "validators/vote.h"

namespace l1::node {
namespace {

using ledger::Action;
using ledger::Amount;
using ledger::ChainTip;
using ledger::RevealPolicy;
using ledger::Transaction;
using ledger::TxBody;

// Chain id put in every body and vote; the "another chain" case signs with kChain + 1 to get a
// wrong but validly signed id.
constexpr std::uint32_t kChain = 0x5eed;
// Balance of the rich users, large enough that no case here runs out of it, including 256
// maximum-size deployments.
constexpr Amount kRich = 1'000'000'000'000;
// User 2's balance, small enough for the balance cases to hit its edge: a revealing transfer of
// kModest - kRevealingTransfer uses it all.
constexpr Amount kModest = 100'000;
// Written into the chain parameters; the stake cases use it and it minus one.
constexpr Amount kMinStake = 1'000;
// Default max_fee in body(); it must reach the fee charged, which the cases show equals the
// encoded size (5375 or 3413 bytes for a transfer), so both transfer sizes fit under it.
constexpr Amount kFee = 20'000;
// A transfer that reveals a single-key policy, and one that does not.
constexpr std::size_t kRevealingTransfer = 5375;
// Size, and so the fee, of a transfer at nonce 1 or later; the pending-spend and byte totals below
// add it once per such transfer.
constexpr std::size_t kTransfer = 3413;

// The same fill byte always yields the same keys, so each user and validator keeps one address
// across tests.
crypto::AccountKeys keys_from(std::uint8_t fill) {
  crypto::Seed seed;
  seed.fill(fill);
  return crypto::account_keys(seed, false);
}

// Users 0, 1, 3 and 5 are rich, user 2 has kModest; user 5's policy is
// registered already. Key 4 belongs to nobody: a key change target.
const crypto::AccountKeys& user(std::size_t i) {
  // Built once on first use and shared by every test; users 0 to 5 come from fills 0x10 to 0x15.
  static const std::vector<crypto::AccountKeys> keys = [] {
    std::vector<crypto::AccountKeys> out;
    for (std::uint8_t k = 0; k < 6; ++k) out.push_back(keys_from(static_cast<std::uint8_t>(0x10 + k)));
    return out;
  }();
  return keys.at(i);
}

// Validator 0 is active and owned by user 3, validator 1 is set aside and
// owned by user 1, validator 2 is a key nobody staked yet.
const crypto::AccountKeys& validator(std::size_t i) {
  // Validators 0 to 2 come from fills 0xa0 to 0xa2, apart from the user fills so no validator key
  // equals a user key.
  static const std::vector<crypto::AccountKeys> keys = [] {
    std::vector<crypto::AccountKeys> out;
    for (std::uint8_t k = 0; k < 3; ++k) out.push_back(keys_from(static_cast<std::uint8_t>(0xa0 + k)));
    return out;
  }();
  return keys.at(i);
}

// The same parameters go into the state tree and into the ChainTip, so the stored copy and the one
// the tip holds agree.
ledger::Params test_params() {
  ledger::Params p;
  p.min_stake = kMinStake;
  p.unbonding = 1'000;
  p.max_missed_blocks = 100;
  p.double_sign_slash = 500;
  p.max_block_txs = 100;
  return p;
}

// User 4 gets no account, and only user 5 gets a stored policy, so every other user's nonce-0
// transaction must reveal its policy.
ChainTip genesis_tip() {
  state::StateTree tree;
  for (std::size_t i : {0, 1, 3}) store_account(tree, user(i).address, ledger::Account{kRich, 0, std::nullopt});
  store_account(tree, user(2).address, ledger::Account{kModest, 0, std::nullopt});
  store_account(tree, user(5).address, ledger::Account{kRich, 0, user(5).policy});
  ledger::Registry registry;
  registry.validators.push_back({validator(0).policy, 1'000'000, user(3).address, false, 0, 0});
  registry.validators.push_back({validator(1).policy, 5'000, user(1).address, true, 0, 0});
  // The registry and parameters must be in the tree before root() is read, or the genesis header
  // would commit to a different state.
  write_registry(tree, registry);
  write_params(tree, test_params());
  ledger::Header genesis;
  genesis.version = ledger::kGenesisVersion;
  genesis.chain_id = kChain;
  genesis.state_root = tree.root();
  // The root is read into the header before the tree is moved into the tip.
  return ChainTip(std::move(tree), test_params(), kChain, genesis);
}

// Every body names the test chain and the sender's own address; cases change max_fee or chain_id
// before signing.
TxBody body(std::size_t from, std::uint64_t nonce, Action action, Amount max_fee = kFee) {
  return TxBody{kChain, user(from).address, nonce, max_fee, std::move(action)};
}

// Signed by the sender's own key, revealing it with nonce 0 (user 5 never
// needs to).
Transaction sign(TxBody b) {
  // Maps the sender address back to its user index; an address outside the six users falls back to
  // user 0's keys.
  const std::size_t from = [&] {
    for (std::size_t i = 0; i < 6; ++i) {
      if (user(i).address == b.from) return i;
    }
    return std::size_t{0};
  }();
  // Reveals only at nonce 0, the first transaction of an account without a policy; user 5 has one
  // stored, and revealing it again is refused.
  const RevealPolicy reveal = b.nonce == 0 && from != 5 ? RevealPolicy::kYes : RevealPolicy::kNo;
  return ledger::sign_transaction(std::move(b), user(from), reveal);
}

Transaction transfer(std::size_t from, std::uint64_t nonce, Amount amount) {
  // Every transfer pays user 4, so the recipient never affects a sender's balance or nonce.
  return sign(body(from, nonce, ledger::Transfer{user(4).address, amount}));
}

// The proof ties the stake to the chain, the consenting account and the validator's keys; passing
// a consenting user other than the sender builds the "did not consent" case.
ledger::Stake stake_of(std::size_t v, Amount amount, std::size_t consenting_to) {
  return ledger::Stake{validator(v).policy, amount,
                       ledger::make_stake_proof(kChain, user(consenting_to).address, validator(v).keypairs,
                                                validator(v).policy)};
}

// Each admission case runs through both ways of entering the pool, which must give the same
// outcome.
enum class Path { kPlain, kPrepared };

// The pre-checked path hands the encoded bytes to prepare() and then admits its result against the
// tip.
Result<Hash32, AdmissionError> submit(TxPool& pool, const ChainTip& tip, Transaction tx, Path path) {
  if (path == Path::kPlain) return pool.admit(tip, std::move(tx));
  Bytes bytes = tx.encode();
  return pool.admit(tip, pool.prepare(std::move(tx), std::move(bytes)));
}

// Reduces a result to text so cases compare one string for success and failure alike.
std::string outcome(const Result<Hash32, AdmissionError>& r) { return r ? "admitted" : r.error().text(); }

// Validator 0's precommit, a quorum by itself.
validators::Commit commit_for(const ledger::Block& block) {
  // A single precommit from validator 0 signs the block's own hash at the block's height.
  const Hash32 hash = block.hash();
  validators::Vote vote = validators::sign_vote(kChain, validators::VoteStep::kPrecommit, block.header.height, 0,
                                                hash, 0, validator(0).keypairs, validator(0).policy);
  return validators::build_commit(0, std::span(&vote, 1), hash);
}

// Builds a block of the candidates and makes it the tip.
void commit_block(ChainTip& tip, std::span<const ledger::Candidate> candidates, std::uint64_t time) {
  // A block built from exactly the given candidates, proposed by validator 0 at the given time.
  ledger::BuiltBlock built = ledger::build_block(tip, candidates, {}, {}, time, validator(0).address);
  // Every candidate must make it into the block, or the readmission tests would reason about a
  // block other than the one they meant; an ASSERT here returns from this helper only.
  ASSERT_TRUE(built.refused.empty());
  // Importing advances the tip, which readmit() then checks the pool against.
  auto imported = ledger::import_block(tip, built.block, commit_for(built.block));
  ASSERT_TRUE(imported) << imported.error().text();
}

// Each case admits a prefix, then checks the last transaction's outcome text; the order of checks
// shows in which error a doubly bad transaction gets.
TEST(TxPool, AdmissionChecksInOrder) {
  const ChainTip tip = genesis_tip();
  struct Case {
    const char* name;
    // All but the last must be admitted; the last gives `expected`.
    std::function<std::vector<Transaction>()> txs;
    std::string expected;
  };
  // Both paths refuse with the same texts, so they are held once here.
  const std::string balance = "insufficient balance";
  const std::string bad_signature = "signatures do not satisfy the account policy";
  // User 2's first transfer reveals, so its fee is kRevealingTransfer: 5375 + 94,625 = 100,000,
  // exactly kModest.
  const Amount all_of_modest = kModest - kRevealingTransfer;
  const Case cases[] = {
      {"nonces in order", [] { return std::vector{transfer(0, 0, 5), transfer(0, 1, 5)}; }, "admitted"},
      {"a nonce ahead of the account", [] { return std::vector{transfer(5, 1, 5)}; },
       "nonce 1 does not match account nonce 0"},
      {"a nonce already in the pool", [] { return std::vector{transfer(0, 0, 5), transfer(0, 0, 6)}; },
       "nonce 0 does not match account nonce 1"},
      {"the second spend alone", [] { return std::vector{transfer(2, 0, 45'000)}; }, "admitted"},
      {"two spends beyond the balance together",
       [] { return std::vector{transfer(2, 0, 50'000), transfer(2, 1, 45'000)}; }, balance},
      {"the balance exactly", [&] { return std::vector{transfer(2, 0, all_of_modest)}; }, "admitted"},
      {"one unit beyond the balance", [&] { return std::vector{transfer(2, 0, all_of_modest + 1)}; }, balance},
      {"the largest amount", [] { return std::vector{transfer(0, 0, std::numeric_limits<Amount>::max())}; },
       balance},
      {"another chain",
       [] {
         // The chain id is changed before signing, so the signature is valid and only the id is
         // wrong.
         TxBody b = body(0, 0, ledger::Transfer{user(4).address, 5});
         b.chain_id = kChain + 1;
         return std::vector{sign(std::move(b))};
       },
       "wrong chain id"},
      {"a fee of the size", [] { return std::vector{sign(body(0, 0, ledger::Transfer{}, kRevealingTransfer))}; },
       "admitted"},
      {"a fee one below the size",
       [] { return std::vector{sign(body(0, 0, ledger::Transfer{}, kRevealingTransfer - 1))}; },
       "fee 5375 exceeds max_fee 5374"},
      {"a fee below the size of a later transaction",
       [] { return std::vector{transfer(0, 0, 5), sign(body(0, 1, ledger::Transfer{}, kTransfer - 1))}; },
       "fee 3413 exceeds max_fee 3412"},
      {"a tampered signature",
       [] {
         // One flipped bit after signing leaves the body, nonce and size valid, so only the
         // signature check can refuse it.
         Transaction tx = transfer(0, 0, 5);
         tx.witness.sigs[0].signature.bytes[100] ^= 1;
         return std::vector{tx};
       },
       bad_signature},
      {"a later transaction with a tampered signature",
       [] {
         // The tamper is on nonce 1, after a good nonce 0, so the pool must check the signature
         // against the policy it holds for the sender, not only the account's.
         Transaction tx = transfer(0, 1, 5);
         tx.witness.sigs[0].signature.bytes[7] ^= 0x40;
         return std::vector{transfer(0, 0, 5), tx};
       },
       bad_signature},
      {"a first transaction without its policy",
       [] {
         // Signed at nonce 0 for an account with no stored policy but told not to reveal.
         return std::vector{
             ledger::sign_transaction(body(0, 0, ledger::Transfer{}), user(0), RevealPolicy::kNo)};
       },
       "account has no registered policy and the witness reveals none"},
      {"someone else's policy revealed",
       [] {
         // User 1's keys reveal user 1's policy for user 0's address.
         return std::vector{
             ledger::sign_transaction(body(0, 0, ledger::Transfer{}), user(1), RevealPolicy::kYes)};
       },
       "revealed policy does not match the sender address or is malformed"},
      {"a registered policy revealed again",
       [] {
         // User 5's policy is already stored, so revealing it is refused even though it matches.
         return std::vector{
             ledger::sign_transaction(body(5, 0, ledger::Transfer{}), user(5), RevealPolicy::kYes)};
       },
       "witness reveals a policy but the account already has one"},
      {"a registered policy", [] { return std::vector{transfer(5, 0, 5)}; }, "admitted"},
      {"the new key after a key change",
       [] {
         // The pool holds the pending key change, so the next nonce must be signed by user 4's key
         // and not reveal it.
         return std::vector{sign(body(0, 0, ledger::SetPolicy{user(4).policy})),
                            ledger::sign_transaction(body(0, 1, ledger::Transfer{}), user(4), RevealPolicy::kNo)};
       },
       "admitted"},
      {"the old key after a key change",
       [] { return std::vector{sign(body(0, 0, ledger::SetPolicy{user(4).policy})), transfer(0, 1, 5)}; },
       bad_signature},
      {"a malformed new policy", [] { return std::vector{sign(body(0, 0, ledger::SetPolicy{}))}; },
       "new policy is malformed"},
      {"a stake below the minimum", [] { return std::vector{sign(body(0, 0, stake_of(2, kMinStake - 1, 0)))}; },
       "a new validator must lock at least 10,000 coins"},
      {"a stake the node did not consent to",
       [] { return std::vector{sign(body(0, 0, stake_of(2, kMinStake, 1)))}; },
       "the node has not agreed to be this account's validator"},
      {"a new validator", [] { return std::vector{sign(body(0, 0, stake_of(2, kMinStake, 0)))}; }, "admitted"},
      {"a stake beyond the balance", [] { return std::vector{sign(body(2, 0, stake_of(2, kModest, 2)))}; },
       balance},
      {"a top-up of someone else's validator",
       [] { return std::vector{sign(body(0, 0, stake_of(0, kMinStake, 0)))}; },
       "that validator belongs to a different account"},
      {"unstaking an unknown validator",
       [] { return std::vector{sign(body(0, 0, ledger::Unstake{validator(2).address}))}; }, "no such validator"},
      {"unstaking someone else's validator",
       [] { return std::vector{sign(body(0, 0, ledger::Unstake{validator(0).address}))}; },
       "that validator belongs to a different account"},
      {"unstaking the last active validator",
       [] { return std::vector{sign(body(3, 0, ledger::Unstake{validator(0).address}))}; },
       "the last validator cannot leave"},
      {"unstaking a set-aside validator",
       [] { return std::vector{sign(body(1, 0, ledger::Unstake{validator(1).address}))}; }, "admitted"},
      {"rejoining while active",
       [] { return std::vector{sign(body(3, 0, ledger::Unjail{validator(0).address}))}; },
       "that validator is not set aside"},
      {"rejoining when set aside",
       [] { return std::vector{sign(body(1, 0, ledger::Unjail{validator(1).address}))}; }, "admitted"},
      {"a call whose whole fee and value fit",
       [] { return std::vector{sign(body(2, 0, ledger::Call{{}, {}, kModest - 50'000}, 50'000))}; }, "admitted"},
      {"a call whose whole fee and value do not fit",
       [] { return std::vector{sign(body(2, 0, ledger::Call{{}, {}, kModest - 50'000 + 1}, 50'000))}; }, balance},
      {"a deployment whose fee and value overflow",
       [] {
         // The maximum value plus the fee overflows; the check reports it as a balance failure.
         return std::vector{sign(body(0, 0, ledger::Deploy{{1, 2, 3}, {}, std::numeric_limits<Amount>::max()}))};
       },
       balance},
  };
  // The transactions are built once per case, so both paths see identical transactions.
  for (const Case& c : cases) {
    const std::vector<Transaction> txs = c.txs();
    for (Path path : {Path::kPlain, Path::kPrepared}) {
      SCOPED_TRACE(std::string(c.name) + (path == Path::kPlain ? " (plain)" : " (pre-checked)"));
      // A fresh pool per path keeps the plain run from leaving entries or nonces for the
      // pre-checked one.
      TxPool pool;
      // Prefix transactions must pass, else the last one's outcome would test the wrong thing.
      for (std::size_t i = 0; i + 1 < txs.size(); ++i) ASSERT_EQ(outcome(submit(pool, tip, txs[i], path)), "admitted");
      const std::size_t before = pool.size();
      const std::size_t bytes_before = pool.total_bytes();
      auto last = submit(pool, tip, txs.back(), path);
      EXPECT_EQ(outcome(last), c.expected);
      // An admission adds exactly one entry and its encoded size; a refusal leaves count and bytes
      // untouched.
      if (last) {
        EXPECT_EQ(*last, txs.back().id());
        EXPECT_EQ(pool.size(), before + 1);
        EXPECT_EQ(pool.total_bytes(), bytes_before + txs.back().size());
      } else {
        EXPECT_EQ(pool.size(), before);
        EXPECT_EQ(pool.total_bytes(), bytes_before);
      }
    }
  }
}

// The per-sender record must reflect every admitted transaction: next nonce, reserved spend and
// the policy later nonces are checked against.
TEST(TxPool, SenderTableCommitsNonceSpendAndPolicy) {
  const ChainTip tip = genesis_tip();
  TxPool pool;
  ASSERT_EQ(outcome(submit(pool, tip, transfer(0, 0, 700), Path::kPlain)), "admitted");
  ASSERT_EQ(outcome(submit(pool, tip, sign(body(0, 1, ledger::SetPolicy{user(4).policy})), Path::kPlain)),
            "admitted");
  const SenderEntry* sender = pool.sender(user(0).address);
  ASSERT_NE(sender, nullptr);
  // Nonces 0 and 1 were admitted, so the next one expected is 2.
  EXPECT_EQ(sender->next_nonce, 2u);
  // The key change has no size constant, so its size, and so its fee, is read from its pool entry.
  const Amount key_change_size = pool.entries()[1].size;
  // Spend is fees plus value moved: 5375 + 700 for the transfer plus the key change's fee, which
  // moves no value.
  EXPECT_EQ(sender->pending_spend, kRevealingTransfer + 700 + key_change_size);
  // After the key change the sender's record holds user 4's policy for later nonces.
  EXPECT_EQ(*sender->policy, user(4).policy);
  // The entry keeps the policy its signature was verified under, the old one, since the key change
  // was signed before it took effect.
  EXPECT_EQ(*pool.entries()[1].verified, user(0).policy);
  // A user with nothing in the pool has no record at all.
  EXPECT_EQ(pool.sender(user(1).address), nullptr);
}

// A Deploy padded so that the whole transaction encodes to `size` bytes.
Transaction deploy_of_size(std::size_t from, std::uint64_t nonce, std::size_t size) {
  // max_fee equals the target size, the least fee such a transaction can carry.
  TxBody b = body(from, nonce, ledger::Deploy{}, size);
  // A dummy witness shaped like the real one, a revealed policy at nonce 0 and one 3309-byte
  // signature, lets the size be measured before signing.
  const ledger::Witness shape{nonce == 0 ? std::optional(user(from).policy) : std::nullopt,
                              {crypto::IndexedSig{0, {crypto::SchemeId::kMlDsa65, Bytes(3309)}}}};
  const std::size_t empty = ledger::Transaction{b, shape}.size();
  // The code is padded by the difference between the target size and the measured empty size.
  std::get<ledger::Deploy>(b.action).code.assign(size - empty, 0x5a);
  Transaction tx = sign(std::move(b));
  // Reports a deployment that came out at another size, so a wrong size never passes unnoticed.
  if (tx.size() != size) ADD_FAILURE() << "deploy of " << tx.size() << " bytes, not " << size;
  return tx;
}

// A transaction at kMaxTxBytes passes and one byte more is refused as too large, on both paths.
TEST(TxPool, SizeLimit) {
  const ChainTip tip = genesis_tip();
  for (Path path : {Path::kPlain, Path::kPrepared}) {
    TxPool pool;
    EXPECT_EQ(outcome(submit(pool, tip, deploy_of_size(0, 0, ledger::kMaxTxBytes), path)), "admitted");
    // Sent from user 1 at nonce 0, so nonce and policy are valid and only the size can refuse it.
    auto over = submit(pool, tip, deploy_of_size(1, 0, ledger::kMaxTxBytes + 1), path);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, AdmissionErrorKind::kTooLarge);
    EXPECT_EQ(over.error().text(), "transaction is larger than the limit of 128 KB");
  }
}

// The same pool with a small count limit, so that filling it stays cheap.
class SmallPool : public TxPool {
 public:
  // Keeps the real byte limit and lowers only the count limit.
  explicit SmallPool(std::size_t max_entries) : TxPool(max_entries, TxPool::kMaxBytes) {}
};

TEST(TxPool, FullByCount) {
  const ChainTip tip = genesis_tip();
  SmallPool pool(3);
  for (std::uint64_t n = 0; n < 3; ++n) {
    ASSERT_EQ(outcome(submit(pool, tip, transfer(0, n, 1), Path::kPlain)), "admitted");
  }
  // Room comes before every other check: even a transaction that would fail
  // them is told the pool is full.
  auto refused = submit(pool, tip, transfer(1, 5, 1), Path::kPlain);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, AdmissionErrorKind::kPoolFull);
  EXPECT_EQ(refused.error().text(), "the node has too many transactions waiting; try again shortly");
  EXPECT_EQ(pool.size(), 3u);
  // The refusal leaves user 0's record as the three admissions left it.
  EXPECT_EQ(pool.sender(user(0).address)->next_nonce, 3u);
}

// The real byte limit: 256 transactions of the largest size fill it exactly.
TEST(TxPool, FullByBytes) {
  const ChainTip tip = genesis_tip();
  TxPool pool;
  // The assertion below makes sure the byte limit is a whole number of maximum-size transactions,
  // so the fill is exact.
  const std::size_t count = TxPool::kMaxBytes / ledger::kMaxTxBytes;
  ASSERT_EQ(count * ledger::kMaxTxBytes, TxPool::kMaxBytes);
  for (std::uint64_t n = 0; n < count; ++n) {
    // All from user 0, nonces 0 up, so each passes the nonce check; kRich covers all their fees.
    ASSERT_EQ(outcome(submit(pool, tip, deploy_of_size(0, n, ledger::kMaxTxBytes), Path::kPrepared)), "admitted")
        << n;
  }
  EXPECT_EQ(pool.total_bytes(), TxPool::kMaxBytes);
  // Even a small valid transfer is refused once the bytes are full.
  auto refused = submit(pool, tip, transfer(1, 0, 1), Path::kPlain);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, AdmissionErrorKind::kPoolFull);
  EXPECT_EQ(pool.size(), count);
}

// Ids in pool order, so tests can check both which entries remain and their order.
std::vector<Hash32> ids_of(const TxPool& pool) {
  std::vector<Hash32> ids;
  for (const PoolEntry& e : pool.entries()) ids.push_back(e.id);
  return ids;
}

TEST(TxPool, ReadmissionAfterABlockKeepsTheRestInOrder) {
  ChainTip tip = genesis_tip();
  TxPool pool;
  const std::vector<Transaction> txs = {transfer(0, 0, 10), transfer(0, 1, 20), transfer(0, 2, 30),
                                        transfer(1, 0, 40)};
  for (const Transaction& tx : txs) ASSERT_EQ(outcome(submit(pool, tip, tx, Path::kPrepared)), "admitted");

  // The pool's first candidate is user 0's nonce 0, the only one the block takes.
  const std::vector<ledger::Candidate> first = {pool.candidates().front()};
  commit_block(tip, first, 1'000);
  // readmit() drops what the block took and checks the rest again against the new state.
  pool.readmit(tip);

  EXPECT_EQ(ids_of(pool), (std::vector<Hash32>{txs[1].id(), txs[2].id(), txs[3].id()}));
  const SenderEntry* sender = pool.sender(user(0).address);
  ASSERT_NE(sender, nullptr);
  EXPECT_EQ(sender->next_nonce, 3u);
  // Both remaining user 0 transfers are past nonce 0, so each costs kTransfer: 2 * 3413 + 20 + 30.
  EXPECT_EQ(sender->pending_spend, 2 * kTransfer + 20 + 30);
  // User 1's nonce 0 still reveals, so its size is kRevealingTransfer.
  EXPECT_EQ(pool.total_bytes(), 2 * kTransfer + kRevealingTransfer);

  // The sender's policy is registered now: its next transaction must not
  // reveal it, and a fresh table accepts the following nonce only.
  EXPECT_EQ(outcome(submit(pool, tip, transfer(0, 3, 1), Path::kPrepared)), "admitted");
  // After nonces 1 to 3 the pool expects nonce 4, so nonce 5 is refused.
  EXPECT_EQ(outcome(submit(pool, tip, transfer(0, 5, 1), Path::kPlain)), "nonce 5 does not match account nonce 4");
}

// A block takes a key change the pool never saw: what waited, signed by the
// old key, no longer satisfies the account and leaves.
TEST(TxPool, ReadmissionChecksSignaturesAgainstTheNewPolicy) {
  ChainTip tip = genesis_tip();
  TxPool pool;
  ASSERT_EQ(outcome(submit(pool, tip, transfer(0, 0, 10), Path::kPlain)), "admitted");
  const Transaction old_key = transfer(0, 1, 20);
  ASSERT_EQ(outcome(submit(pool, tip, old_key, Path::kPlain)), "admitted");
  ASSERT_EQ(outcome(submit(pool, tip, transfer(1, 0, 30), Path::kPlain)), "admitted");

  const Transaction key_change = sign(body(0, 0, ledger::SetPolicy{user(4).policy}));
  // A candidate pointing at a transaction the pool never held.
  const std::vector<ledger::Candidate> elsewhere = {{&key_change, nullptr}};
  commit_block(tip, elsewhere, 1'000);
  // The block used user 0's nonce 0 and changed its key, so user 0's nonce 0 clashes and nonce 1,
  // signed by the old key, fails.
  pool.readmit(tip);

  ASSERT_EQ(pool.size(), 1u);
  EXPECT_EQ(pool.entries()[0].tx.body.from, user(1).address);
  // With none of user 0's entries left, its record is gone too.
  EXPECT_EQ(pool.sender(user(0).address), nullptr);
  // Nonce 1 now matches the account, so the refusal comes from the signature alone.
  EXPECT_EQ(outcome(submit(pool, tip, old_key, Path::kPrepared)), "signatures do not satisfy the account policy");
  const Transaction new_key = ledger::sign_transaction(body(0, 1, ledger::Transfer{}), user(4), RevealPolicy::kNo);
  EXPECT_EQ(outcome(submit(pool, tip, new_key, Path::kPrepared)), "admitted");
}

TEST(TxPool, RemovingRefusedEntriesReadmitsTheRest) {
  const ChainTip tip = genesis_tip();
  TxPool pool;
  const std::vector<Transaction> txs = {transfer(0, 0, 10), transfer(1, 0, 20), transfer(0, 1, 30),
                                        transfer(0, 2, 40), transfer(1, 1, 50)};
  for (const Transaction& tx : txs) ASSERT_EQ(outcome(submit(pool, tip, tx, Path::kPlain)), "admitted");
  // Without user 0's nonce 1 its nonce 2 cannot follow either.
  const std::size_t refused[] = {2};
  pool.remove_and_readmit(refused, tip);
  // User 0's nonce 2 leaves too, since it can no longer follow; user 1's nonces 0 and 1 stay.
  EXPECT_EQ(ids_of(pool), (std::vector<Hash32>{txs[0].id(), txs[1].id(), txs[4].id()}));
  // User 0 is back to expecting nonce 1, the one removed.
  EXPECT_EQ(pool.sender(user(0).address)->next_nonce, 1u);
  // User 1 is untouched: its revealing nonce 0 plus 20, then 3413 plus 50.
  EXPECT_EQ(pool.sender(user(1).address)->pending_spend, kRevealingTransfer + 20 + kTransfer + 50);
  // Two revealing nonce-0 transfers and one later transfer remain.
  EXPECT_EQ(pool.total_bytes(), 2 * kRevealingTransfer + kTransfer);
}

// What prepare() checked counts only when admission resolves the same policy.
TEST(TxPool, PreCheckUnderAnotherPolicyIsRedone) {
  const ChainTip tip = genesis_tip();
  TxPool pool;
  ASSERT_EQ(outcome(submit(pool, tip, transfer(0, 0, 10), Path::kPlain)), "admitted");
  // Both checked against the key the pool holds for user 0...
  PreparedTx old_key = pool.prepare(transfer(0, 2, 20), {});
  PreparedTx new_key = pool.prepare(
      ledger::sign_transaction(body(0, 2, ledger::Transfer{}), user(4), RevealPolicy::kNo), {});
  // ...which a key change then replaces.
  ASSERT_EQ(outcome(submit(pool, tip, sign(body(0, 1, ledger::SetPolicy{user(4).policy})), Path::kPrepared)),
            "admitted");
  // Its pre-check passed under the old policy, so it is checked again under the new one and fails.
  EXPECT_EQ(outcome(pool.admit(tip, std::move(old_key))), "signatures do not satisfy the account policy");
  // Its pre-check failed under the old policy, yet checked again under the new one it passes.
  EXPECT_EQ(outcome(pool.admit(tip, std::move(new_key))), "admitted");
}

// A copy of a nonce the pool has passed costs prepare() no signature work;
// admission still refuses it for its nonce, and checks it under the lock
// when the pool has dropped what it passed meanwhile.
TEST(TxPool, PrepareLeavesTheWitnessOfAPassedNonceToAdmission) {
  // Answers "not seen" every time and stores nothing, so each signature check that asks the memo
  // is counted.
  struct Counting final : ledger::WitnessMemo {
    bool contains(const ledger::WitnessKey&) const override {
      ++asked;
      return false;
    }
    void insert(const ledger::WitnessKey&) override {}
    mutable int asked = 0;
  } memo;
  // The memo is installed for all signature checks; the guard below uninstalls it even if an
  // assertion ends the test early.
  ledger::install_witness_memo(&memo);
  struct Uninstall {
    ~Uninstall() { ledger::install_witness_memo(nullptr); }
  } uninstall;

  const ChainTip tip = genesis_tip();
  TxPool pool;
  ASSERT_EQ(outcome(submit(pool, tip, transfer(0, 0, 10), Path::kPlain)), "admitted");
  Transaction forged = transfer(0, 0, 11);
  // Same nonce as the admitted entry, with a broken signature.
  forged.witness.sigs[0].signature.bytes[7] ^= 1;
  // Cleared after the first admission's own check, so only prepare()'s queries count below.
  memo.asked = 0;
  // All three are at nonce 0, which the pool has passed, so prepare() leaves their signatures
  // unchecked.
  PreparedTx copy = pool.prepare(transfer(0, 0, 10), {});
  PreparedTx other = pool.prepare(transfer(0, 0, 12), {});
  PreparedTx bad = pool.prepare(forged, {});
  EXPECT_EQ(memo.asked, 0) << "a passed nonce was verified";
  // The exact copy is refused for its nonce, not accepted as a duplicate.
  EXPECT_EQ(outcome(pool.admit(tip, std::move(copy))),
            (AdmissionError{AdmissionErrorKind::kTx, ledger::TxError::nonce(1, 0)}.text()));

  const std::size_t first[] = {0};
  // Removing the only entry returns user 0 to nonce 0, so the passed nonce is current again.
  pool.remove_and_readmit(first, tip);
  ASSERT_TRUE(pool.empty());
  // The signature prepare() skipped is checked during admission, and the forgery is refused.
  EXPECT_EQ(outcome(pool.admit(tip, std::move(bad))), "signatures do not satisfy the account policy");
  // A valid nonce-0 transfer whose check was likewise left to admission passes.
  EXPECT_EQ(outcome(pool.admit(tip, std::move(other))), "admitted");
}

// prepare() on one thread and admissions on another must not interfere.
TEST(TxPool, PreparesWhileAdmitting) {
  const ChainTip tip = genesis_tip();
  TxPool pool;
  ASSERT_EQ(outcome(submit(pool, tip, transfer(0, 0, 1), Path::kPlain)), "admitted");
  std::vector<Transaction> ahead;
  for (std::uint64_t n = 1; n <= 8; ++n) ahead.push_back(transfer(0, n, n));
  std::vector<Transaction> others;
  for (std::uint64_t n = 0; n < 8; ++n) others.push_back(transfer(1, n, n));

  std::vector<std::optional<PreparedTx>> prepared(ahead.size());
  std::thread preparer([&] {
    // The preparer works on user 0's nonces 1 to 8, whose pool state the concurrent user 1
    // admissions never change.
    for (std::size_t i = 0; i < ahead.size(); ++i) prepared[i].emplace(pool.prepare(ahead[i], {}));
  });
  for (const Transaction& tx : others) EXPECT_EQ(outcome(submit(pool, tip, tx, Path::kPlain)), "admitted");
  preparer.join();
  // Admitted in nonce order after the thread joins, so each nonce follows the one before.
  for (auto& p : prepared) EXPECT_EQ(outcome(pool.admit(tip, std::move(*p))), "admitted");
  // One first transfer plus eight from each user: 17 entries.
  EXPECT_EQ(pool.size(), 17u);
}

}  // namespace
}  // namespace l1::node
