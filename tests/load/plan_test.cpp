// Planning and signing a load run without a node: nonces in order per sender,
// funding that covers every transfer, signatures the ledger accepts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "crypto/signature.h"
#include "ledger/records/transaction.h"
#include "load/founder.h"
#include "load/plan.h"
#include "load/signing.h"
#include "util/hex.h"

namespace l1::load {
namespace {

// The defaults, founder nonce 0 and a revealing first funding transfer, describe a founder account
// that has not sent anything yet.
PlanInput input(std::uint64_t accounts, std::uint64_t txs, std::uint64_t lanes, std::uint64_t founder_nonce = 0,
                bool founder_reveals = true) {
  PlanInput in;
  in.accounts = accounts;
  in.txs = txs;
  in.lanes = lanes;
  in.founder_nonce = founder_nonce;
  in.founder_reveals = founder_reveals;
  return in;
}

// The shapes cover one account, more lanes than accounts (1, 5, 8), uneven splits (5, 17, 3),
// fewer transfers than accounts (7, 3, 2) and a founder already at nonce 42 that has revealed.
TEST(LoadPlan, EachSenderSendsConsecutiveNoncesFromOneLaneAndIsFundedForAll) {
  const PlanInput inputs[] = {
      input(1, 5, 1),  input(1, 5, 8),      input(4, 4, 4),      input(5, 17, 3),
      input(7, 3, 2),  input(10, 1000, 4, 42, false), input(3, 100, 8), input(64, 1000, 24),
  };
  for (const PlanInput& in : inputs) {
    SCOPED_TRACE("accounts " + std::to_string(in.accounts) + " txs " + std::to_string(in.txs) + " lanes " +
                 std::to_string(in.lanes));
    const Plan plan = make_plan(in);
    EXPECT_EQ(plan.transfers.size(), in.txs);
    // Because a sender never spans two lanes and no lane is empty, there can be no more lanes than
    // accounts.
    EXPECT_LE(plan.lanes.size(), std::min(in.lanes, in.accounts));

    // Lanes cover the transfers back to back, none empty.
    std::size_t covered = 0;
    // Each lane must begin where the previous one ended and hold at least one transfer.
    for (const Lane& lane : plan.lanes) {
      EXPECT_EQ(lane.begin, covered);
      EXPECT_LT(lane.begin, lane.end);
      covered = lane.end;
    }
    EXPECT_EQ(covered, plan.transfers.size());

    // Within its lane, a sender's nonces run 0, 1, 2, ...; no sender in two
    // lanes; only nonce 0 reveals; never to itself unless it is alone.
    std::map<std::uint32_t, std::size_t> lane_of;
    std::map<std::uint32_t, std::uint64_t> next_nonce;
    std::map<std::uint32_t, ledger::Amount> offered;
    for (std::size_t l = 0; l < plan.lanes.size(); ++l) {
      for (std::size_t i = plan.lanes[l].begin; i < plan.lanes[l].end; ++i) {
        const PlannedTransfer& t = plan.transfers[i];
        ASSERT_LT(t.from, in.accounts);
        ASSERT_LT(t.to, in.accounts);
        // emplace keeps the first lane a sender appeared in, so a later lane for the same sender
        // fails the check.
        auto [it, fresh] = lane_of.emplace(t.from, l);
        EXPECT_EQ(it->second, l) << "sender " << t.from << " in two lanes";
        // The map starts each sender at 0, so its transfers within its lane must read 0, 1, 2 in
        // order.
        EXPECT_EQ(t.nonce, next_nonce[t.from]++);
        EXPECT_EQ(t.reveal, t.nonce == 0);
        // A lone account has no other recipient, so only then may it send to itself.
        if (in.accounts > 1) {
          EXPECT_NE(t.to, t.from);
        }
        // A sender can be charged at most its max fee plus the amount per transfer, so this sum is
        // what its funding must cover.
        offered[t.from] += kTransferMaxFee + t.amount;
      }
    }

    // One funding transfer per account, founder nonces consecutive, each
    // covering the full fees and amounts its account offers.
    ASSERT_EQ(plan.funding.size(), in.accounts);
    // The founder pays its own max fee on each funding transfer, so the total adds that fee to
    // every funded amount.
    ledger::Amount total = 0;
    for (std::uint64_t a = 0; a < in.accounts; ++a) {
      const PlannedTransfer& f = plan.funding[a];
      EXPECT_EQ(f.from, kFounder);
      EXPECT_EQ(f.to, a);
      // Founder nonces follow on from founder_nonce, e.g. 42 through 51 for ten accounts.
      EXPECT_EQ(f.nonce, in.founder_nonce + a);
      // Only the first funding transfer carries the founder's policy, and only when
      // founder_reveals is set.
      EXPECT_EQ(f.reveal, in.founder_reveals && a == 0);
      EXPECT_GE(f.amount, offered[static_cast<std::uint32_t>(a)]);
      total += f.amount + kTransferMaxFee;
    }
    EXPECT_EQ(plan.funding_total, total);
  }
}

// The expected sequence places accounts 0 and 2 on lane 0 and alternates them.
TEST(LoadPlan, SpreadsASendersTransfersAcrossItsLane) {
  // Four accounts on two lanes: each lane alternates its two senders.
  const Plan plan = make_plan(input(4, 8, 2));
  ASSERT_EQ(plan.lanes.size(), 2u);
  std::vector<std::uint32_t> senders;
  for (std::size_t i = plan.lanes[0].begin; i < plan.lanes[0].end; ++i) senders.push_back(plan.transfers[i].from);
  EXPECT_EQ(senders, (std::vector<std::uint32_t>{0, 2, 0, 2}));
}

TEST(LoadSigning, SignedTransfersAreWhatThePoolAdmits) {
  auto accounts = fresh_accounts(3);
  ASSERT_TRUE(accounts.ok());
  auto founder_accounts = fresh_accounts(1);
  ASSERT_TRUE(founder_accounts.ok());
  const crypto::AccountKeys& founder = (*founder_accounts)[0];
  std::set<crypto::Address> addresses;
  for (const auto& a : *accounts) addresses.insert(a.address);
  EXPECT_EQ(addresses.size(), 3u) << "fresh accounts must differ";

  const Plan plan = make_plan(input(3, 7, 2, 5, true));
  constexpr std::uint32_t kChain = 0x10000042;
  std::vector<PlannedTransfer> all = plan.funding;
  all.insert(all.end(), plan.transfers.begin(), plan.transfers.end());
  // The counter is advanced once per signed transfer and must end equal to the count.
  std::atomic<std::size_t> done{0};
  std::vector<SignedTx> signed_txs = sign_transfers(all, kChain, founder, *accounts, done);
  ASSERT_EQ(signed_txs.size(), all.size());
  EXPECT_EQ(done.load(), all.size());

  for (std::size_t i = 0; i < all.size(); ++i) {
    const PlannedTransfer& p = all[i];
    // kFounder selects the founder's keys; any other sender is an index into the fresh accounts.
    const crypto::AccountKeys& sender = p.from == kFounder ? founder : (*accounts)[p.from];
    auto tx = ledger::Transaction::decode(signed_txs[i].bytes);
    ASSERT_TRUE(tx.ok());
    EXPECT_EQ(tx->id(), signed_txs[i].id);
    EXPECT_EQ(tx->body.chain_id, kChain);
    EXPECT_EQ(tx->body.from, sender.address);
    EXPECT_EQ(tx->body.nonce, p.nonce);
    EXPECT_GE(tx->body.max_fee, tx->size()) << "the base fee is the encoded size";
    const auto* transfer = std::get_if<ledger::Transfer>(&tx->body.action);
    ASSERT_NE(transfer, nullptr);
    EXPECT_EQ(transfer->to, (*accounts)[p.to].address);
    EXPECT_EQ(transfer->amount, p.amount);
    EXPECT_EQ(tx->witness.policy.has_value(), p.reveal);
    // A transfer that reveals its policy encodes to 5375 bytes against 3413 without, so the reveal
    // adds 1962 bytes.
    EXPECT_EQ(tx->size(), p.reveal ? 5375u : 3413u);
    const Hash32 sighash = tx->body.sighash();
    // The signatures must verify over the body's sighash under the sender's policy.
    EXPECT_TRUE(crypto::verify(sender.policy, sighash, tx->witness.sigs));
  }
}

// Each test gets its own directory from mkdtemp, removed again in TearDown.
class LoadFounderFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
    char dir[] = "/tmp/l1-load-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string write(const std::string& name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is read.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string dir_;
};

// The same seed must be read whatever the case of its hex digits and whatever whitespace or line
// ending surrounds it.
TEST_F(LoadFounderFile, ReadsTheSeedThatNewNetworkWrites) {
  const std::string hex = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
  crypto::Seed seed{};
  auto bytes = from_hex(hex);
  ASSERT_TRUE(bytes.has_value());
  std::copy(bytes->begin(), bytes->end(), seed.begin());
  const crypto::Address expected = crypto::account_keys(seed, false).address;

  for (const std::string& content : {hex, hex + "\n", "  " + hex + " \r\n"}) {
    auto founder = read_founder(write("founder-seed.txt", content));
    ASSERT_TRUE(founder.ok()) << founder.error();
    EXPECT_EQ(founder->address, expected);
  }
}

// Empty content, 62, 66 or 128 characters and non-hex digits all get the same message naming the
// path. A missing file instead reports the system's error text.
TEST_F(LoadFounderFile, RefusesWhatIsNotASeed) {
  const std::string hex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  for (const std::string& content : {std::string(), hex.substr(2), hex + "00", "zz" + hex.substr(2), hex + hex}) {
    const std::string path = write("bad.txt", content);
    auto founder = read_founder(path);
    ASSERT_FALSE(founder.ok());
    EXPECT_EQ(founder.error(), path + " does not hold a seed (64 hexadecimal characters)");
  }
  auto missing = read_founder(dir_ + "/missing.txt");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "cannot read " + dir_ + "/missing.txt: No such file or directory");
}

}  // namespace
}  // namespace l1::load
