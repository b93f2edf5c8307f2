// Per-transaction costs outside signature checks: decoding a submitted
// transaction, counting its size, and the id and witness hash that blocks use.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "ledger/records/transaction.h"

namespace l1::ledger {
namespace {

using crypto::SchemeId;

// A first transfer of a single-key account: policy revealed, one signature.
// Fixed bytes stand in for keys and signatures; none of this checks them.
Transaction first_transfer() {
  Transaction tx;
  tx.body = {7, Address{}, 0, 6000, Transfer{Address{}, 1'000'000}};
  tx.body.from.fill(0x11);
  tx.witness.policy = crypto::AuthPolicy::single({SchemeId::kMlDsa65, Bytes(1952, 0x33)});
  tx.witness.sigs.push_back({0, {SchemeId::kMlDsa65, Bytes(3309, 0x44)}});
  return tx;
}

void require(bool ok) {
  if (!ok) std::abort();
}

void BM_DecodeTransfer(benchmark::State& state) {
  const Transaction tx = first_transfer();
  const Bytes bytes = tx.encode();
  require(bytes.size() == 5375);
  for (auto _ : state) {
    auto decoded = Transaction::decode(bytes);
    benchmark::DoNotOptimize(decoded);
    require(decoded.ok() && decoded->witness.sigs.size() == 1);
  }
  require(*Transaction::decode(bytes) == tx);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeTransfer);

void BM_EncodeTransfer(benchmark::State& state) {
  const Transaction tx = first_transfer();
  for (auto _ : state) {
    Bytes bytes = tx.encode();
    benchmark::DoNotOptimize(bytes.data());
    require(bytes.size() == 5375);
  }
}
BENCHMARK(BM_EncodeTransfer);

void BM_SizeTransfer(benchmark::State& state) {
  const Transaction tx = first_transfer();
  for (auto _ : state) {
    std::size_t n = tx.size();
    benchmark::DoNotOptimize(n);
    require(n == 5375);
  }
}
BENCHMARK(BM_SizeTransfer);

void BM_IdAndWitnessHash(benchmark::State& state) {
  const Transaction tx = first_transfer();
  const Hash32 id = tx.id(), wh = tx.witness_hash();
  require(id != wh);
  for (auto _ : state) {
    Hash32 a = tx.id(), b = tx.witness_hash();
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    require(a == id && b == wh);
  }
}
BENCHMARK(BM_IdAndWitnessHash);

}  // namespace
}  // namespace l1::ledger
