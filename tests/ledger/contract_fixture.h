// A ledger with the built test contracts, for contract execution tests.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "ledger/execution/contract.h"
#include "ledger/state/pending_state.h"
#include "ledger/state/state_keys.h"
#include "state/state_tree.h"

namespace l1::ledger::testing {

// Reads the whole `<name>.elf` file from `L1_CONTRACTS_DIR` as raw bytes. If the file cannot be
// opened, the stream yields nothing and the result is empty, which is why callers check for an
// empty result.
inline Bytes read_contract(const std::string& name) {
  std::ifstream f(std::string(L1_CONTRACTS_DIR) + "/" + name + ".elf", std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Sets every byte of the address to `b`, so each test role gets its own fixed address; for
// example, `address_of(0xca)` never equals `address_of(0xd0)`.
inline crypto::Address address_of(std::uint8_t b) {
  crypto::Address a;
  a.fill(b);
  return a;
}

// Appends `v` little-endian, so 0x01020304 becomes 04 03 02 01. `u32_at` reads that same order
// back and needs `at + 3` to lie inside `b`.
inline void put_u32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put_u64(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put(Bytes& out, ByteSpan bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
inline std::uint32_t u32_at(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

class ContractLedger : public ::testing::Test {
 protected:
  // Members are built in declaration order: `deployer`, then `tree`, then `pending` over `tree`,
  // then `ctx` over `pending`. Reordering the fields would hand `pending` or `ctx` an unbuilt
  // object.
  ContractLedger() : pending(tree), ctx(pending, BlockInfo{7, 1'700'000'000'000, 3}) {}

  // Deploys a program from `deployer` with an empty input; fails the test if
  // the deployment fails.
  crypto::Address deploy_program(const Bytes& code, std::uint64_t nonce = 0) {
    // `gas` is passed by reference and consumed by `deploy`. On failure the test is marked failed
    // and the all-zero address is returned so the caller can carry on.
    std::uint64_t gas = 10'000'000;
    auto r = deploy(ctx, deployer, nonce, code, {}, 0, gas);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? r.value() : crypto::Address{};
  }

  // Keeps the account's other fields and replaces only its balance. The write goes to `pending`,
  // not to `tree`.
  void fund(const crypto::Address& who, std::uint64_t balance) {
    Account a = pending.account(who);
    a.balance = balance;
    pending.set_account(who, a);
  }

  const crypto::Address deployer = address_of(0xd0);
  state::StateTree tree;
  PendingState pending;
  ExecContext ctx;
};

}  // namespace l1::ledger::testing
