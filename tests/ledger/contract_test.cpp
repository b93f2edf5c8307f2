// Contract deployment, calls, host requests, undo and queries.
#include <gtest/gtest.h>

#include "codec/hash.h"
#include "ledger/contract_fixture.h"
#include "vm/elf_writer.h"

namespace l1::ledger {
namespace {

using testing::address_of;
using testing::put;
using testing::put_u32;
using testing::put_u64;
using testing::u32_at;

// Each Probe test starts with the probe contract deployed at nonce 0. The `run` helpers call it
// from `caller` at depth 0.
class Probe : public testing::ContractLedger {
 protected:
  void SetUp() override {
    code = testing::read_contract("probe");
    ASSERT_FALSE(code.empty());
    probe = deploy_program(code);
  }
  // `gas` is in/out: on return it holds what the call left unspent.
  CallResult run(const Bytes& input, std::uint64_t& gas, std::uint64_t value = 0) {
    return call(ctx, caller, probe, value, input, gas, false, 0);
  }
  CallResult run(const Bytes& input) {
    std::uint64_t gas = 5'000'000;
    return run(input, gas);
  }
  // The first input byte selects the probe's operation; any arguments are appended after it.
  static Bytes op(std::uint8_t code) { return Bytes{code}; }

  const crypto::Address caller = address_of(0xca);
  Bytes code;
  crypto::Address probe{};
};

TEST_F(Probe, CallChargesAndFailures) {
  std::uint64_t gas = 5'000'000;
  // A missing contract is rejected before any charge, so `gas` stays at 5,000,000.
  auto missing = call(ctx, caller, address_of(0x11), 0, {}, gas, false, 0);
  EXPECT_EQ(missing.error(), "no contract at that address");
  EXPECT_EQ(gas, 5'000'000u);

  // The call charge here is 20,000. With exactly 20,000 the charge passes and the first
  // instruction fails; with 19,999 the charge itself fails. Both cases leave `gas` at 0.
  gas = 20'000;  // passes the call charge, then the first instruction has nothing left
  EXPECT_EQ(run(op(0), gas).error(), "out of gas");
  EXPECT_EQ(gas, 0u);

  gas = 19'999;
  EXPECT_EQ(run(op(0), gas).error(), "out of gas");
  EXPECT_EQ(gas, 0u);

  gas = 5'000'000;
  // The value check comes after the 20,000 charge, so the failure still costs 20,000, leaving
  // 4,980,000 for the next run.
  EXPECT_EQ(run(op(0), gas, 1).error(), "not enough coins to send");
  EXPECT_EQ(gas, 5'000'000u - 20'000u);
  EXPECT_TRUE(run(op(0), gas, 0).ok());  // value 0 runs with a zero balance

  Bytes deep;
  for (int i = 0; i < 9; ++i) deep.push_back(0);  // depth check comes first
  gas = 100;
  // Depth 9 is refused before any charge, so all 100 gas remain.
  EXPECT_EQ(call(ctx, caller, probe, 0, {}, gas, false, 9).error(), "calls nested too deeply");
  EXPECT_EQ(gas, 100u);
}

TEST_F(Probe, ValueTransferIsUndoneWhenTheRunFails) {
  fund(caller, 1'000);
  Bytes revert = op(1);
  put_u32(revert, 3);
  std::uint64_t gas = 1'000'000;
  // Operation 1 reverts with a message of the given length (here 3), which arrives as three zero
  // bytes. The 400 coins sent with it go back to the caller.
  auto r = run(revert, gas, 400);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), std::string(3, '\0'));
  EXPECT_EQ(pending.account(caller).balance, 1'000u);
  EXPECT_EQ(pending.account(probe).balance, 0u);
  ASSERT_TRUE(run(op(0), gas, 400).ok());
  EXPECT_EQ(pending.account(caller).balance, 600u);
  EXPECT_EQ(pending.account(probe).balance, 400u);
}

TEST_F(Probe, RevertMessageIsCutTo4096Bytes) {
  Bytes revert = op(1);
  put_u32(revert, 10'000);
  // A 10,000-byte revert message comes back cut to 4,096 bytes.
  EXPECT_EQ(run(revert).error().size(), 4096u);
}

TEST_F(Probe, StorageCostsLimitsAndRemoval) {
  Hash32 key{};
  key[0] = 9;
  // Operation 2 writes `n` bytes under `key`. Operation 3 reads the value into `capacity` bytes at
  // `pointer`; its output is a 4-byte full length followed by the copied bytes.
  auto set = [&](std::uint32_t n, std::uint64_t& gas) {
    Bytes in = op(2);
    put(in, key);
    put_u32(in, n);
    return run(in, gas);
  };
  auto get = [&](std::uint32_t capacity, std::uint32_t pointer) {
    Bytes in = op(3);
    put(in, key);
    put_u32(in, capacity);
    put_u32(in, pointer);
    return run(in);
  };

  // The request's own charge is 100 + 20,000 + 50 per byte: compare a 4,096-
  // and a 0-byte write, which run the same instructions but for the fill.
  std::uint64_t full = 10'000'000, empty = 10'000'000;
  ASSERT_TRUE(set(4096, full).ok());
  auto stored = get(4092, 0x90000);  // the probe's output holds 4 + 4,092 bytes
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_EQ(u32_at(*stored, 0), 4096u);
  EXPECT_EQ(stored->size(), 4u + 4092u);
  EXPECT_EQ((*stored)[4], 0x5a);

  auto partial = get(10, 0x90000);
  EXPECT_EQ(u32_at(*partial, 0), 4096u);  // full length, 10 bytes copied
  EXPECT_EQ(partial->size(), 14u);
  EXPECT_EQ(u32_at(*get(0, 0x100000), 0), 4096u);  // capacity 0: pointer at the very end is fine
  // A zero-length copy may start at 0x100000, but 0x100001 faults.
  EXPECT_EQ(get(0, 0x100001).error(), "memory fault at 0x00100001");

  // Writing 0 bytes removes the entry, so the read reports 0xFFFFFFFF. It also leaves more gas
  // than the 4,096-byte write.
  ASSERT_TRUE(set(0, empty).ok());
  EXPECT_EQ(u32_at(*get(16, 0x90000), 0), 0xFFFFFFFFu);
  EXPECT_GT(empty, full);
  std::uint64_t over = 10'000'000;
  EXPECT_EQ(set(4097, over).error(), "stored value too large");
  // The rejected 4,097-byte write does not bring back the removed entry.
  EXPECT_TRUE(pending.raw(storage_key(probe, key)) == std::nullopt);
}

TEST_F(Probe, StorageWriteChargeIsExact) {
  // Raw request 4 with a 4,096-byte value from zeroed memory: 100 + 20,000 + 204,800.
  auto raw = [&](std::uint32_t length, std::uint64_t& gas) {
    Bytes in = op(10);
    put_u32(in, 4);
    put_u32(in, 0x90000);
    put_u32(in, 0x90000);
    put_u32(in, length);
    put_u32(in, 0);
    put_u32(in, 0);
    put_u32(in, 0);
    return run(in, gas);
  };
  std::uint64_t with = 10'000'000, without = 10'000'000;
  ASSERT_TRUE(raw(4096, with).ok());
  ASSERT_TRUE(raw(1, without).ok());
  // Going from 1 byte to 4,096 bytes adds 4,095 bytes at 50 gas each, which is 204,750.
  EXPECT_EQ(without - with, 50u * 4095u);
}

TEST_F(Probe, EventLimitCountsAcrossTheContext) {
  auto emit = [&](std::uint32_t n) {
    Bytes in = op(4);
    put_u32(in, n);
    return run(in);
  };
  // Events accumulate in `ctx` across calls. After 64, one more fails and adds nothing.
  ASSERT_TRUE(emit(64).ok());
  EXPECT_EQ(ctx.events().size(), 64u);
  EXPECT_EQ(emit(1).error(), "too many or too large events");
  EXPECT_EQ(ctx.events().size(), 64u);
}

TEST_F(Probe, NestedCallsSelfCallsAndDepth) {
  // Each level calls the probe again; the innermost echoes "ok".
  auto nested = [&](int levels) {
    Bytes in = {0, 'o', 'k'};
    for (int i = 0; i < levels; ++i) {
      Bytes outer = op(5);
      put(outer, probe);
      put_u64(outer, 0);
      put(outer, in);
      in = std::move(outer);
    }
    return in;
  };
  auto eight = run(nested(8));  // innermost runs at depth 8
  ASSERT_TRUE(eight.ok());
  EXPECT_EQ(eight->back(), 'k');
  // The ninth wrap makes the depth-8 frame try depth 9, and that attempt is refused rather than
  // failing the whole run.
  auto nine = run(nested(9));  // the frame at depth 8 sees its call refused
  ASSERT_TRUE(nine.ok());
  // Unwrap the answers down to the frame at depth 8.
  std::size_t at = 0;
  // Each of the 8 outer frames puts 4 bytes ahead of its inner answer, so the depth-8 frame's
  // result starts at 8 × 4 = 32.
  for (int i = 0; i < 8; ++i) at += 4;
  EXPECT_EQ(u32_at(*nine, at), 0xFFFFFFFFu);
}

TEST_F(Probe, NestedFailureIsUndoneButGasStaysSpent) {
  Bytes in = op(5);
  put(in, probe);
  put_u64(in, 0);
  Bytes inner = op(4);
  // Sixty-five events exceed the limit of 64. The inner call fails, the outer frame sees
  // 0xFFFFFFFF, and none of the inner events survive.
  put_u32(inner, 65);  // fails inside the nested call
  put(in, inner);
  auto r = run(in);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(u32_at(*r, 0), 0xFFFFFFFFu);
  EXPECT_TRUE(ctx.events().empty());
}

TEST_F(Probe, CodeIdAndBlockVersion) {
  // Operation 6 returns the code id of the given address.
  Bytes in = op(6);
  put(in, probe);
  auto id = run(in);
  ASSERT_TRUE(id.ok());
  const Hash32 want = code_id(code);
  EXPECT_EQ(*id, Bytes(want.begin(), want.end()));

  Bytes none = op(6);
  put(none, address_of(0x33));
  // `query` reads only `tree`, so this first result is discarded; the query is repeated after the
  // commit.
  Receipt q = query(tree, 1, 2, caller, probe, none);
  // The probe was deployed only into the pending changes: commit it first.
  pending.commit_to(tree);
  q = query(tree, 1, 2, caller, probe, none);
  ASSERT_TRUE(q.success);
  // An address with no contract yields 32 zero bytes.
  EXPECT_EQ(q.output, Bytes(32, 0));

  // With 2 instead of 3 as the third `BlockInfo` field, operation 6's request is refused.
  ExecContext old(pending, BlockInfo{1, 2, 2});
  std::uint64_t gas = 1'000'000;
  EXPECT_EQ(call(old, caller, probe, 0, in, gas, false, 0).error(), "unknown request");
}

TEST_F(Probe, DeploymentRules) {
  // Different nonces give different contract addresses.
  EXPECT_NE(deploy_program(code, 1), deploy_program(code, 2));
  std::uint64_t gas = 10'000'000;
  auto again = deploy(ctx, deployer, 1, code, {}, 0, gas);
  EXPECT_EQ(again.error(), "a contract already exists at that address");
  // Deploying onto an existing address fails after charging 20 gas per code byte.
  EXPECT_EQ(gas, 10'000'000u - 20u * code.size());

  Bytes failing = op(1);
  put_u32(failing, 2);
  gas = 10'000'000;
  auto failed = deploy(ctx, deployer, 5, code, failing, 0, gas);
  EXPECT_FALSE(failed.ok());
  // A deployment whose constructor reverts leaves no code stored.
  EXPECT_FALSE(pending.raw(code_key(contract_address(deployer, 5))));

  // One gas short of the per-byte charge drains `gas` to 0.
  gas = 20 * code.size() - 1;
  EXPECT_EQ(deploy(ctx, deployer, 6, code, {}, 0, gas).error(), "out of gas");
  EXPECT_EQ(gas, 0u);
  gas = 1'000'000;
  EXPECT_EQ(deploy(ctx, deployer, 6, Bytes{1, 2, 3}, {}, 0, gas).error(), "bad program: not a 32-bit RISC-V program");
}

TEST_F(Probe, QueryNeverChangesTheState) {
  pending.commit_to(tree);
  const Hash32 before = tree.root();
  Bytes in = op(4);
  put_u32(in, 2);
  // The receipt carries the two events and more than the 20,000 call charge, yet the tree root
  // does not change.
  Receipt r = query(tree, 1, 2, caller, probe, in);
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.events.size(), 2u);
  EXPECT_GT(r.gas_used, 20'000u);
  EXPECT_EQ(tree.root(), before);

  Receipt missing = query(tree, 1, 2, caller, address_of(0x44), in);
  EXPECT_FALSE(missing.success);
  EXPECT_EQ(std::string(missing.output.begin(), missing.output.end()), "no contract at that address");
  // A missing contract puts the error text in `output` and charges nothing.
  EXPECT_EQ(missing.gas_used, 0u);
}

TEST(Receipt, EncodingAndHash) {
  Receipt r;
  r.success = true;
  r.gas_used = 0x0102;
  r.output = {0xAB};
  r.events = {Event{address_of(1), {7, 8}}};
  r.created = address_of(2);
  Bytes enc = codec::encode(r, "encode receipt");
  // The encoding is laid out as: success byte, 8-byte little-endian `gas_used`, a 4-byte output
  // length with the output, a 4-byte event count, then each event's address, 4-byte data length
  // and data, and finally 1 plus the created address.
  Bytes want = {1, 0x02, 0x01, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0xAB, 1, 0, 0, 0};
  put(want, address_of(1));
  put(want, Bytes{2, 0, 0, 0, 7, 8, 1});
  put(want, address_of(2));
  EXPECT_EQ(enc, want);
  EXPECT_EQ(r.hash(), codec::hash(codec::Tag::kReceipt, want));
}

// The sample token: deploy, transfer, balances, record layout, events.
class Token : public testing::ContractLedger {
 protected:
  // Layout: an 8-byte little-endian supply, then the name and the symbol, each preceded by a
  // one-byte length.
  static Bytes deploy_input(std::uint64_t supply, const std::string& name, const std::string& symbol) {
    Bytes in;
    put_u64(in, supply);
    in.push_back(static_cast<std::uint8_t>(name.size()));
    put(in, as_bytes(name));
    in.push_back(static_cast<std::uint8_t>(symbol.size()));
    put(in, as_bytes(symbol));
    return in;
  }
  // Operation 2 with an address; the first 8 output bytes are read little-endian.
  std::uint64_t balance(const crypto::Address& who) {
    Bytes in = {2};
    put(in, who);
    std::uint64_t gas = 1'000'000;
    auto r = call(ctx, who, token, 0, in, gas, false, 0);
    EXPECT_TRUE(r.ok());
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | (*r)[i];
    return v;
  }
  crypto::Address token{};
};

TEST_F(Token, DeployTransferAndRecord) {
  const Bytes code = testing::read_contract("token");
  std::uint64_t gas = 5'000'000;
  auto created = deploy(ctx, deployer, 0, code, deploy_input(1'000'000, "Test Token", "TT"), 0, gas);
  ASSERT_TRUE(created.ok()) << created.error();
  token = *created;
  EXPECT_EQ(balance(deployer), 1'000'000u);
  ASSERT_EQ(ctx.events().size(), 1u);

  const crypto::Address bob = address_of(0xb0);
  Bytes transfer_in = {1};
  put(transfer_in, bob);
  put_u64(transfer_in, 250'000);
  gas = 1'000'000;
  ASSERT_TRUE(call(ctx, deployer, token, 0, transfer_in, gas, false, 0).ok());
  EXPECT_EQ(balance(deployer), 750'000u);
  EXPECT_EQ(balance(bob), 250'000u);
  ASSERT_EQ(ctx.events().size(), 2u);
  EXPECT_EQ(ctx.events()[1].data.size(), 73u);
  EXPECT_EQ(ctx.events()[1].contract, token);

  // Bob holds 250,000, so asking for 250,001 fails.
  Bytes too_much = {1};
  put(too_much, deployer);
  put_u64(too_much, 250'001);
  gas = 1'000'000;
  EXPECT_EQ(call(ctx, bob, token, 0, too_much, gas, false, 0).error(), "insufficient token balance");

  pending.commit_to(tree);
  Receipt info = query(tree, 1, 2, address_of(0), token, Bytes{7});
  ASSERT_TRUE(info.success);
  ASSERT_GE(info.output.size(), 128u);
  std::uint64_t supply = 0;
  // In the record returned by operation 7, the supply sits little-endian at bytes 70–77. The name
  // length is at byte 126 and the name follows it. The byte after the name is skipped, and the
  // symbol runs from `128 + n` to the end.
  for (int i = 77; i >= 70; --i) supply = supply << 8 | info.output[i];
  EXPECT_EQ(supply, 1'000'000u);
  const std::size_t n = info.output[126];
  EXPECT_EQ(std::string(info.output.begin() + 127, info.output.begin() + 127 + n), "Test Token");
  EXPECT_EQ(std::string(info.output.begin() + 128 + n, info.output.end()), "TT");
}

TEST_F(Token, BadDeploymentInputFails) {
  const Bytes code = testing::read_contract("token");
  std::uint64_t gas = 5'000'000;
  // Three bytes cannot hold the 8-byte supply that `deploy_input` puts first.
  auto r = deploy(ctx, deployer, 0, code, Bytes{1, 2, 3}, 0, gas);
  EXPECT_EQ(r.error(), "bad token parameters");
}

}  // namespace
}  // namespace l1::ledger
