// Keccak-f[1600] per path, single and four-way, and SHAKE128 squeezing as
// the ML-DSA matrix expansion uses it.
#include <benchmark/benchmark.h>

#include <cstring>

#include "crypto/keccak/f1600_impl.h"
#include "crypto/keccak/keccak.h"

namespace l1::crypto::keccak {
namespace {

// The label is shown in the results; "?" appears only for a value outside the three listed.
const char* impl_label(Impl impl) {
  switch (impl) {
    case Impl::kPortable:
      return "portable";
    case Impl::kAvx2:
      return "avx2";
    case Impl::kAvx512:
      return "avx512";
  }
  return "?";
}

// Selects the path for one benchmark; false (with the run skipped) if the
// CPU lacks it.
bool select(benchmark::State& st) {
  // The argument is an Impl value. The chosen path stays selected after this returns, and each
  // benchmark calls force_portable(false) once its checks are done.
  const auto impl = static_cast<Impl>(st.range(0));
  if (!impl_supported(impl)) {
    st.SkipWithError("path not supported on this CPU");
    return false;
  }
  use_impl(impl);
  st.SetLabel(impl_label(impl));
  return true;
}

void fill(State& s, std::uint64_t seed) {
  // Lane i is seed times a fixed multiplier plus i, so different seeds give different starting
  // states, and each state can be rebuilt exactly for the reference.
  for (int i = 0; i < 25; ++i) s[i] = seed * 0x9e3779b97f4a7c15 + static_cast<std::uint64_t>(i);
}

// Applies n portable permutations: the answer every path must reproduce.
void reference(State& s, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) f1600_portable(s);
}

void BM_F1600(benchmark::State& st) {
  if (!select(st)) return;
  State s;
  fill(s, 1);
  // The loop counts its own iterations so the portable replay can apply exactly as many
  // permutations from the same start.
  std::int64_t n = 0;
  for (auto _ : st) {
    f1600(s);
    ++n;
  }
  State want;
  fill(want, 1);
  // The replay runs after timing, so its cost never enters the measurement.
  reference(want, n);
  if (std::memcmp(s, want, sizeof(s)) != 0) st.SkipWithError("wrong permutation result");
  st.SetItemsProcessed(n);
  force_portable(false);
}

void BM_F1600x4(benchmark::State& st) {
  if (!select(st)) return;
  State s[4];
  // Four states from seeds 10 to 13, each checked against its own portable replay.
  for (int k = 0; k < 4; ++k) fill(s[k], 10 + k);
  std::int64_t n = 0;
  for (auto _ : st) {
    f1600_x4(s);
    ++n;
  }
  for (int k = 0; k < 4; ++k) {
    State want;
    fill(want, 10 + k);
    reference(want, n);
    if (std::memcmp(s[k], want, sizeof(want)) != 0) st.SkipWithError("wrong permutation result");
  }
  st.SetItemsProcessed(4 * n);  // items = single permutations
  force_portable(false);
}

// The interleaved four-way permutation ShakeX4 runs, without the transpose
// f1600_x4 adds around it.
template <int W>
void BM_F1600Lanes(benchmark::State& st) {
  if (!select(st)) return;
  alignas(64) Lanes<W> lanes;
  // lanes[i][k] is lane i of instance k, filled exactly as fill(…, 10 + k) would fill it, so
  // column k can be compared with a single-state reference.
  for (int i = 0; i < 25; ++i)
    for (int k = 0; k < W; ++k) {
      lanes[i][k] = (10 + k) * 0x9e3779b97f4a7c15 + static_cast<std::uint64_t>(i);
    }
  std::int64_t n = 0;
  for (auto _ : st) {
    // W = 8 runs the eight-way routine; any other W runs the four-way one.
    if constexpr (W == 8) {
      f1600_x8_lanes(lanes);
    } else {
      f1600_x4_lanes(lanes);
    }
    ++n;
  }
  for (int k = 0; k < W; ++k) {
    State want;
    fill(want, 10 + k);
    reference(want, n);
    for (int i = 0; i < 25; ++i)
      if (lanes[i][k] != want[i]) st.SkipWithError("wrong permutation result");
  }
  st.SetItemsProcessed(W * n);
  force_portable(false);
}

// One matrix polynomial's worth: 34-byte seed, five SHAKE128 blocks.
constexpr std::size_t kSeedLen = 34;
constexpr std::size_t kBlocks = 5;

// A cheap rolling sum over the first 8 output bytes, folded into sum so the squeeze cannot be
// optimised away.
std::uint64_t checksum(const std::uint8_t* p, std::size_t n) {
  std::uint64_t h = 0;
  for (std::size_t i = 0; i < n; ++i) h = h * 31 + p[i];
  return h;
}

void BM_Shake128Squeeze(benchmark::State& st) {
  if (!select(st)) return;
  std::uint8_t seed[kSeedLen] = {};
  std::uint8_t out[kBlocks * kShake128Rate];
  std::uint64_t sum = 0;
  for (auto _ : st) {
    Shake s = Shake::shake128();
    s.absorb(seed);
    s.squeeze_blocks(out, kBlocks);
    sum += checksum(out, 8);
    // Changing the seed each iteration gives every squeeze a different input; the byte wraps after
    // 256 iterations.
    seed[0]++;
  }
  benchmark::DoNotOptimize(sum);
  // The loop's last output came from an earlier seed. So after the loop, the final seed is
  // squeezed twice: once on the portable path for the expected bytes, and once with the override
  // cleared for the output that is checked.
  force_portable(true);
  Shake check = Shake::shake128();
  check.absorb(seed);
  std::uint8_t want[kBlocks * kShake128Rate];
  check.squeeze(want);
  force_portable(false);
  Shake again = Shake::shake128();
  again.absorb(seed);
  again.squeeze_blocks(out, kBlocks);
  if (std::memcmp(out, want, sizeof(out)) != 0) st.SkipWithError("wrong SHAKE128 output");
  st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(sizeof(out)));
}

void BM_Shake128SqueezeX4(benchmark::State& st) {
  if (!select(st)) return;
  std::uint8_t seeds[4][kSeedLen] = {};
  // The four seeds differ only in their last byte, and the loop then bumps only the first seed's
  // first byte.
  for (int k = 0; k < 4; ++k) seeds[k][kSeedLen - 1] = static_cast<std::uint8_t>(k);
  const std::uint8_t* in[4] = {seeds[0], seeds[1], seeds[2], seeds[3]};
  std::uint8_t outs[4][kBlocks * kShake128Rate];
  std::uint8_t* out[4] = {outs[0], outs[1], outs[2], outs[3]};
  std::uint64_t sum = 0;
  for (auto _ : st) {
    ShakeX4 s = ShakeX4::shake128();
    s.absorb_once(in, kSeedLen);
    s.squeeze_blocks(out, kBlocks);
    sum += checksum(outs[3], 8);
    seeds[0][0]++;
  }
  benchmark::DoNotOptimize(sum);
  // Each instance's expected output comes from a single-state Shake on its current seed and is
  // compared with a fresh four-way squeeze over all four seeds.
  for (int k = 0; k < 4; ++k) {
    Shake single = Shake::shake128();
    single.absorb(ByteSpan(seeds[k], kSeedLen));
    std::uint8_t want[kBlocks * kShake128Rate];
    single.squeeze(want);
    ShakeX4 s = ShakeX4::shake128();
    s.absorb_once(in, kSeedLen);
    s.squeeze_blocks(out, kBlocks);
    if (std::memcmp(outs[k], want, sizeof(want)) != 0) st.SkipWithError("wrong SHAKE128 output");
  }
  // Bytes count all four outputs: 4 × 5 × kShake128Rate per iteration.
  st.SetBytesProcessed(st.iterations() * 4 * static_cast<std::int64_t>(sizeof(outs[0])));
  force_portable(false);
}

void paths(benchmark::internal::Benchmark* b) {
  // All three paths are registered on every machine; select skips those the CPU lacks.
  b->Arg(static_cast<int>(Impl::kPortable));
  b->Arg(static_cast<int>(Impl::kAvx2));
  b->Arg(static_cast<int>(Impl::kAvx512));
}

BENCHMARK(BM_F1600)->Apply(paths);
BENCHMARK(BM_F1600x4)->Apply(paths);
BENCHMARK(BM_F1600Lanes<4>)->Apply(paths);
BENCHMARK(BM_F1600Lanes<8>)->Apply(paths);
BENCHMARK(BM_Shake128Squeeze)->Apply(paths);
BENCHMARK(BM_Shake128SqueezeX4)->Apply(paths);

}  // namespace
}  // namespace l1::crypto::keccak
