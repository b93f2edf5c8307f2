// ML-DSA-65 key generation, signing and verification per path (Keccak path x
// arithmetic path), and 2,000 verifications on one thread and on a oneTBB
// pool over all cores.
#include <benchmark/benchmark.h>
#include <tbb/parallel_for.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/keccak/f1600_impl.h"
#include "crypto/keccak/keccak.h"
#include "crypto/mldsa/mldsa65.h"
#include "crypto/mldsa/poly.h"
#include "crypto/mldsa/simd.h"
#include "util/hex.h"

namespace l1::crypto::mldsa {
namespace {

using PublicKey = std::array<std::uint8_t, kPublicKeyBytes>;
using SecretKey = std::array<std::uint8_t, kSecretKeyBytes>;
using Signature = std::array<std::uint8_t, kSignatureBytes>;

// SHAKE256 digests (16 bytes) of the outputs for ξ = 0, 1, ..., 31 and, for
// the signature, message "bench" with context "l1/sig/v1" and rnd = 0:
// known answers so that a fast wrong result fails the run.
constexpr const char* kPkDigest = "1b0563e3cd3346149c8c9ebcf23b0a4e";
constexpr const char* kSigDigest = "77a6fc48609d224fe9adb78e75e0f219";

std::string digest(ByteSpan data) {
  std::array<std::uint8_t, 16> out{};
  keccak::Shake h = keccak::Shake::shake256();
  h.absorb(data);
  h.squeeze(out);
  return to_hex(out);
}

const ByteSpan kContext = as_bytes("l1/sig/v1");

// Arguments: Keccak path (keccak::Impl), then the arithmetic path (Arith).
bool select(benchmark::State& st) {
  const auto impl = static_cast<keccak::Impl>(st.range(0));
  if (!keccak::impl_supported(impl)) {
    st.SkipWithError("Keccak path not supported on this CPU");
    return false;
  }
  const auto path = static_cast<Arith>(st.range(1));
  if (!arith_supported(path)) {
    st.SkipWithError("arithmetic path not supported on this CPU");
    return false;
  }
  keccak::use_impl(impl);
  force_arith(path);
  static const char* const kKeccak[] = {"keccak-portable", "keccak-avx2", "keccak-avx512"};
  static const char* const kArith[] = {" arith-portable", " arith-avx2", " arith-avx512"};
  st.SetLabel(std::string(kKeccak[st.range(0)]) + kArith[st.range(1)]);
  return true;
}

void restore() {
  keccak::force_portable(false);
  force_portable(false);
}

struct Fixture {
  std::array<std::uint8_t, kSeedBytes> xi{};
  PublicKey pk{};
  SecretKey sk{};
  Signature sig{};
  Bytes message = {'b', 'e', 'n', 'c', 'h'};
  std::array<std::uint8_t, kRndBytes> rnd{};

  Fixture() {
    for (std::size_t i = 0; i < xi.size(); ++i) xi[i] = static_cast<std::uint8_t>(i);
    keygen_internal(xi, pk, sk);
    sign(sig, sk, message, kContext, rnd);
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_KeyGen(benchmark::State& st) {
  if (!select(st)) return;
  const Fixture& f = fixture();
  PublicKey pk{};
  SecretKey sk{};
  for (auto _ : st) {
    keygen_internal(f.xi, pk, sk);
    benchmark::DoNotOptimize(pk.data());
  }
  if (digest(pk) != kPkDigest || sk != f.sk) st.SkipWithError(("wrong key pair " + digest(pk)).c_str());
  restore();
}

// The number of rejected attempts depends on rnd, so rnd runs through 256
// fixed values and the time is their average.
void BM_Sign(benchmark::State& st) {
  if (!select(st)) return;
  const Fixture& f = fixture();
  Signature sig{};
  std::array<std::uint8_t, kRndBytes> rnd{};
  std::uint8_t counter = 0;
  for (auto _ : st) {
    rnd[0] = counter++;
    sign(sig, f.sk, f.message, kContext, rnd);
    benchmark::DoNotOptimize(sig.data());
  }
  const bool last_verifies = verify(f.pk, f.message, kContext, sig);
  sign(sig, f.sk, f.message, kContext, f.rnd);
  if (!last_verifies || digest(sig) != kSigDigest) {
    st.SkipWithError(("wrong signature " + digest(sig)).c_str());
  }
  restore();
}

void BM_Verify(benchmark::State& st) {
  if (!select(st)) return;
  const Fixture& f = fixture();
  bool ok = true;
  for (auto _ : st) ok &= verify(f.pk, f.message, kContext, f.sig);
  if (!ok) st.SkipWithError("valid signature rejected");
  restore();
}

// Every Keccak path with every arithmetic path.
void all_paths(benchmark::internal::Benchmark* b) {
  for (int keccak_path = 0; keccak_path < 3; ++keccak_path) {
    for (int arith_path = 0; arith_path < 3; ++arith_path) b->Args({keccak_path, arith_path});
  }
}

BENCHMARK(BM_KeyGen)->Apply(all_paths);
BENCHMARK(BM_Sign)->Apply(all_paths);
BENCHMARK(BM_Verify)->Apply(all_paths);

// The transforms alone, per arithmetic path (the argument), on one
// polynomial of residues.
Poly bench_poly() {
  Poly p;
  for (int i = 0; i < kN; ++i) p.coeffs[i] = (i * 40503) % kQ - kQ / 2;
  return p;
}

void BM_Ntt(benchmark::State& st) {
  if (!arith_supported(static_cast<Arith>(st.range(0)))) return st.SkipWithError("unsupported");
  force_arith(static_cast<Arith>(st.range(0)));
  const Poly src = bench_poly();
  Poly p;
  for (auto _ : st) {
    p = src;
    ntt(p);
    benchmark::DoNotOptimize(p);
  }
  force_portable(false);
}

void BM_InvNtt(benchmark::State& st) {
  if (!arith_supported(static_cast<Arith>(st.range(0)))) return st.SkipWithError("unsupported");
  force_arith(static_cast<Arith>(st.range(0)));
  const Poly src = bench_poly();
  Poly p;
  for (auto _ : st) {
    p = src;
    invntt_tomont(p);
    benchmark::DoNotOptimize(p);
  }
  force_portable(false);
}

BENCHMARK(BM_Ntt)->DenseRange(0, 2);
BENCHMARK(BM_InvNtt)->DenseRange(0, 2);

// 2,000 signatures by 20 keys over distinct messages.
constexpr int kBatch = 2000;
constexpr int kBatchKeys = 20;

struct Batch {
  std::vector<PublicKey> pks;
  std::vector<Bytes> messages;
  std::vector<Signature> sigs;

  Batch() : pks(kBatchKeys), messages(kBatch), sigs(kBatch) {
    std::vector<SecretKey> sks(kBatchKeys);
    for (int k = 0; k < kBatchKeys; ++k) {
      std::array<std::uint8_t, kSeedBytes> xi{};
      xi[0] = static_cast<std::uint8_t>(k);
      keygen_internal(xi, pks[k], sks[k]);
    }
    std::array<std::uint8_t, kRndBytes> rnd{};
    for (int i = 0; i < kBatch; ++i) {
      messages[i] = Bytes(32, static_cast<std::uint8_t>(i));
      messages[i][0] = static_cast<std::uint8_t>(i >> 8);
      sign(sigs[i], sks[i % kBatchKeys], messages[i], kContext, rnd);
    }
  }

  bool check(int i) const { return verify(pks[i % kBatchKeys], messages[i], kContext, sigs[i]); }
};

const Batch& batch() {
  static const Batch b;
  return b;
}

void BM_Verify2000Serial(benchmark::State& st) {
  const Batch& b = batch();
  int valid = 0;
  for (auto _ : st) {
    valid = 0;
    for (int i = 0; i < kBatch; ++i) valid += b.check(i);
  }
  if (valid != kBatch) st.SkipWithError("valid signature rejected");
  st.SetItemsProcessed(st.iterations() * kBatch);
}

// The same signatures through verify_many, one thread: what batching the
// final hashes of four signatures saves.
void BM_VerifyMany2000Serial(benchmark::State& st) {
  const Batch& b = batch();
  std::vector<VerifyItem> items(kBatch);
  for (int i = 0; i < kBatch; ++i) items[i] = {b.pks[i % kBatchKeys], b.messages[i], kContext, b.sigs[i]};
  int valid = 0;
  for (auto _ : st) {
    verify_many(items);
    valid = 0;
    for (const VerifyItem& item : items) valid += item.ok;
  }
  if (valid != kBatch) st.SkipWithError("valid signature rejected");
  st.SetItemsProcessed(st.iterations() * kBatch);
}

void BM_Verify2000Pool(benchmark::State& st) {
  const Batch& b = batch();
  std::atomic<int> valid = 0;
  for (auto _ : st) {
    valid = 0;
    tbb::parallel_for(0, kBatch, [&](int i) {
      if (b.check(i)) valid.fetch_add(1, std::memory_order_relaxed);
    });
  }
  if (valid != kBatch) st.SkipWithError("valid signature rejected");
  st.SetItemsProcessed(st.iterations() * kBatch);
}

BENCHMARK(BM_Verify2000Serial)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VerifyMany2000Serial)->Unit(benchmark::kMillisecond)->UseRealTime();
// CPU time of the whole process, so that CPU / real time shows how many
// cores the pool actually got.
BENCHMARK(BM_Verify2000Pool)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
}  // namespace l1::crypto::mldsa
