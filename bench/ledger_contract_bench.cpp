// A token transfer end to end: load the image, run, storage writes, receipt.
#include <benchmark/benchmark.h>

#include <algorithm>

#include <fstream>
#include <iterator>

#include "ledger/execution/contract.h"
#include "ledger/state/pending_state.h"
#include "state/state_tree.h"

namespace l1::ledger {
namespace {

// Reads the whole of token.elf from L1_CONTRACTS_DIR as raw bytes; if the file cannot be opened,
// the stream fails at once and the result is empty.
Bytes read_token() {
  std::ifstream f(std::string(L1_CONTRACTS_DIR) + "/token.elf", std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Appends v low byte first as exactly 8 bytes, so 1 becomes 01 00 00 00 00 00 00 00.
void put_u64(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void BM_TokenTransfer(benchmark::State& state) {
  state::StateTree tree;
  PendingState pending(tree);
  crypto::Address alice, bob;
  alice.fill(0xa1);
  bob.fill(0xb0);

  // Deploy input: an 8-byte little-endian 1,000,000,000, then two strings, each after a one-byte
  // length: 4 and "Test", then 2 and "TT".
  Bytes init;
  put_u64(init, 1'000'000'000);
  init.push_back(4);
  for (char c : std::string("Test")) init.push_back(static_cast<std::uint8_t>(c));
  init.push_back(2);
  init.push_back('T');
  init.push_back('T');
  crypto::Address token{};
  {
    // Deploys in its own scope at the first BlockInfo, so its context is gone before the timed
    // calls build theirs on the same pending state.
    ExecContext ctx(pending, BlockInfo{1, 1, 3});
    std::uint64_t gas = 5'000'000;
    auto created = deploy(ctx, alice, 0, read_token(), init, 0, gas);
    if (!created) {
      state.SkipWithError("deploy failed");
      return;
    }
    token = *created;
  }
  // Call input: a leading byte 1 (the fill value, kept at index 0), bob's address over the rest,
  // then the amount 1 as 8 bytes.
  Bytes transfer(1 + bob.size(), 1);
  std::copy(bob.begin(), bob.end(), transfer.begin() + 1);
  put_u64(transfer, 1);

  std::uint64_t gas_used = 0;
  for (auto _ : state) {
    ExecContext ctx(pending, BlockInfo{2, 2, 3});
    std::uint64_t gas = 1'000'000;
    CallResult r = call(ctx, alice, token, 0, transfer, gas, false, 0);
    Receipt receipt;
    receipt.success = r.ok();
    // Gas used is the start minus what call left in gas: 1,000,000 given and 960,000 left gives
    // 40,000.
    receipt.gas_used = 1'000'000 - gas;
    receipt.events = ctx.events();
    benchmark::DoNotOptimize(receipt.hash());
    // A call that fails fast or emits other than one event must not pass as a fast transfer.
    if (!r.ok() || receipt.events.size() != 1) state.SkipWithError("transfer failed");
    gas_used = receipt.gas_used;
  }
  state.counters["gas"] = static_cast<double>(gas_used);
}
BENCHMARK(BM_TokenTransfer)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace l1::ledger
