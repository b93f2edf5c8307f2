// SLH-DSA-SHA2-128s: key generation, signing and verification, single thread.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>

#include "crypto/slhdsa/sha256.h"
#include "crypto/slhdsa/slhdsa_sha2_128s.h"
#include "util/fatal.h"

namespace {

using namespace l1::crypto::slhdsa;

// One key pair and one signature over a 32-byte message under a 9-byte context. The benchmarks
// compare their own output against these values to confirm each path gives identical bytes.
struct Fixture {
  std::array<std::uint8_t, kPublicKeyBytes> pk{};
  std::array<std::uint8_t, kSecretKeyBytes> sk{};
  std::array<std::uint8_t, kSignatureBytes> sig{};
  std::array<std::uint8_t, 32> message{};
  std::array<std::uint8_t, 9> ctx = {'l', '1', '/', 's', 'i', 'g', '/', 'v', '1'};
  std::array<std::uint8_t, kN> seed{};

  Fixture() {
    for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(i);
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(3 * i + 1);
    // The same seed is passed for all three seed inputs. Key generation is then fixed, so
    // BM_SlhDsaKeygen must reproduce pk exactly.
    keygen_internal(seed, seed, seed, pk, sk);
    // The last argument is the same fixed seed that BM_SlhDsaSign passes, which lets its repeated
    // signatures be compared byte for byte with sig.
    if (!sign(sig, sk, message, ctx, seed) || !verify(pk, message, ctx, sig)) {
      l1::fatal("slh-dsa bench: signature does not verify");
    }
  }
};

// Built on the first call, which happens after choose_path has already set that benchmark's hash
// path.
const Fixture& fixture() {
  static const Fixture f;
  return f;
}

// Arg 0: the fastest path (SHA-NI and the sixteen-stream kernel where the
// CPU has them); 1: portable; 2: SHA-NI alone.
void choose_path(benchmark::State& state) {
  const auto path = state.range(0);
  // Arguments 0 and 2 both ask for SHA-NI and differ only in the sixteen-stream switch. The label
  // is read back from the getters, so it reports what is actually in effect.
  set_sha256_backend(path == 1 ? Sha256Backend::kPortable : Sha256Backend::kShaNi);
  set_sha256_x16(path == 0);
  std::string label = sha256_backend() == Sha256Backend::kShaNi ? "sha-ni" : "portable";
  if (sha256_x16()) label += "+x16";
  state.SetLabel(label);
}

void BM_SlhDsaKeygen(benchmark::State& state) {
  choose_path(state);
  const Fixture& f = fixture();
  std::array<std::uint8_t, kPublicKeyBytes> pk{};
  std::array<std::uint8_t, kSecretKeyBytes> sk{};
  for (auto _ : state) {
    keygen_internal(f.seed, f.seed, f.seed, pk, sk);
    benchmark::DoNotOptimize(pk);
  }
  // Only the key pair from the final iteration is compared with the fixture.
  if (pk != f.pk) state.SkipWithError("keygen result differs");
}

void BM_SlhDsaSign(benchmark::State& state) {
  choose_path(state);
  const Fixture& f = fixture();
  std::array<std::uint8_t, kSignatureBytes> sig{};
  for (auto _ : state) {
    sign(sig, f.sk, f.message, f.ctx, f.seed);
    benchmark::DoNotOptimize(sig);
  }
  if (sig != f.sig) state.SkipWithError("signature differs");
}

void BM_SlhDsaVerify(benchmark::State& state) {
  choose_path(state);
  const Fixture& f = fixture();
  bool ok = true;
  for (auto _ : state) {
    // Once one check fails, ok stays false and the run is reported as skipped.
    ok = ok && verify(f.pk, f.message, f.ctx, f.sig);
    benchmark::DoNotOptimize(ok);
  }
  if (!ok) state.SkipWithError("verification failed");
}

BENCHMARK(BM_SlhDsaKeygen)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlhDsaSign)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
// Verification is much faster than signing, hence the microsecond unit.
BENCHMARK(BM_SlhDsaVerify)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
