// The public permutations and the run-time choice of path behind them.
#include <atomic>
#include <cstring>

#include "crypto/keccak/f1600_impl.h"

namespace l1::crypto::keccak {
namespace {

// Picks the widest path this CPU supports, checking from AVX-512 down; non-x86-64 builds always
// get portable.
Impl best_impl() {
#if defined(__x86_64__)
  if (impl_supported(Impl::kAvx512)) return Impl::kAvx512;
  if (impl_supported(Impl::kAvx2)) return Impl::kAvx2;
#endif
  return Impl::kPortable;
}

// -1 until first use: resolving lazily keeps static-initialisation order out
// of the picture for callers in other translation units.
std::atomic<int> g_impl{-1};

}  // namespace

bool impl_supported(Impl impl) {
  switch (impl) {
    case Impl::kPortable:
      return true;
    case Impl::kAvx2:
#if defined(__x86_64__)
      // The AVX2 path also runs single permutations through the BMI1/BMI2 build, so all three
      // features are required.
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
             __builtin_cpu_supports("bmi2");
#else
      return false;
#endif
    case Impl::kAvx512:
#if defined(__x86_64__)
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
#else
      return false;
#endif
  }
  // Reached only for a value outside the enum.
  return false;
}

void use_impl(Impl impl) {
  // Relaxed ordering suffices because only the int itself is shared, and each value stored names a
  // path this CPU can run.
  g_impl.store(static_cast<int>(impl_supported(impl) ? impl : Impl::kPortable),
               std::memory_order_relaxed);
}

Impl current_impl() {
  int v = g_impl.load(std::memory_order_relaxed);
  // Two threads arriving first may both resolve, but best_impl gives the same answer each time, so
  // either store holds the right value.
  if (v < 0) {
    v = static_cast<int>(best_impl());
    g_impl.store(v, std::memory_order_relaxed);
  }
  return static_cast<Impl>(v);
}

// False returns to the widest supported path, not to whatever use_impl set last.
void force_portable(bool on) { use_impl(on ? Impl::kPortable : best_impl()); }

void f1600(State& state) {
  switch (current_impl()) {
#if defined(__x86_64__)
    case Impl::kAvx512:
      return f1600_avx512(state);
    case Impl::kAvx2:
      return f1600_bmi2(state);
#else
    case Impl::kAvx512:
    case Impl::kAvx2:
#endif
    case Impl::kPortable:
      return f1600_portable(state);
  }
}

void f1600_x4_lanes(LanesX4& lanes) {
  switch (current_impl()) {
#if defined(__x86_64__)
    case Impl::kAvx512:
      // With stride 4 the whole LanesX4 is used: four words per lane, read as one 256-bit row.
      return f1600_x4_avx512(lanes[0], 4);
    case Impl::kAvx2:
      return f1600_x4_avx2(lanes[0], 4);
#else
    case Impl::kAvx512:
    case Impl::kAvx2:
#endif
    case Impl::kPortable:
      return f1600_x4_portable(lanes);
  }
}

void f1600_x8_lanes(LanesX8& lanes) {
  switch (current_impl()) {
#if defined(__x86_64__)
    case Impl::kAvx512:
      return f1600_x8_avx512(lanes);
    case Impl::kAvx2:
      // Two four-way passes at stride 8: the first covers states 0-3, and the second, based at
      // lanes[0] + 4, covers states 4-7.
      f1600_x4_avx2(lanes[0], 8);
      return f1600_x4_avx2(lanes[0] + 4, 8);
#else
    case Impl::kAvx512:
    case Impl::kAvx2:
#endif
    case Impl::kPortable:
      return f1600_x8_portable(lanes);
  }
}

namespace {

template <int W>
void deinterleave_portable(const Lanes<W>& lanes, std::size_t nwords, std::uint8_t* const out[W]) {
  for (int k = 0; k < W; ++k)
    for (std::size_t i = 0; i < nwords; ++i) std::memcpy(out[k] + 8 * i, &lanes[i][k], 8);
}

}  // namespace

void f1600_first4_lanes(LanesX8& lanes) {
  switch (current_impl()) {
#if defined(__x86_64__)
    case Impl::kAvx512:
      // Stride 8 from lanes[0] touches columns 0-3 only, so states 4-7 are left as they were.
      return f1600_x4_avx512(lanes[0], 8);
    case Impl::kAvx2:
      return f1600_x4_avx2(lanes[0], 8);
#else
    case Impl::kAvx512:
    case Impl::kAvx2:
#endif
    case Impl::kPortable:
      // Permutes the four states one at a time through f1600, which also resolves to portable
      // here.
      for (int k = 0; k < 4; ++k) f1600_lane(lanes, k);
      return;
  }
}

template <int W>
void f1600_lane(Lanes<W>& lanes, int k) {
  State s;
  // Gathers column k into a contiguous state, permutes it by the current single-state path, and
  // scatters it back.
  for (int i = 0; i < 25; ++i) s[i] = lanes[i][k];
  f1600(s);
  for (int i = 0; i < 25; ++i) lanes[i][k] = s[i];
}

// Explicit instantiations for the two widths the header declares; other widths have no definition
// to link.
template void f1600_lane(Lanes<4>&, int);
template void f1600_lane(Lanes<8>&, int);

void deinterleave_x4(const LanesX4& lanes, std::size_t nwords, std::uint8_t* const out[4]) {
#if defined(__x86_64__)
  // Both SIMD paths take the AVX2 transpose here; only eight-way output has an AVX-512 one.
  if (current_impl() != Impl::kPortable) return deinterleave_x4_avx2(lanes, nwords, out);
#endif
  deinterleave_portable(lanes, nwords, out);
}

void deinterleave_x8(const LanesX8& lanes, std::size_t nwords, std::uint8_t* const out[8]) {
#if defined(__x86_64__)
  // Without AVX-512, including on the AVX2 path, eight states are split word by word.
  if (current_impl() == Impl::kAvx512) return deinterleave_x8_avx512(lanes, nwords, out);
#endif
  deinterleave_portable(lanes, nwords, out);
}

// AVX2 fills a 256-bit register with four states, so eight would only mean two four-way passes.
int preferred_lanes() { return current_impl() == Impl::kAvx512 ? 8 : 4; }

void f1600_x4(State (&states)[4]) {
  switch (current_impl()) {
#if defined(__x86_64__)
    case Impl::kAvx512:
      return f1600_x4_states_avx512(states);
    case Impl::kAvx2:
      return f1600_x4_states_avx2(states);
#else
    case Impl::kAvx512:
    case Impl::kAvx2:
#endif
    case Impl::kPortable:
      // Each state is already contiguous, so no interleaving is needed on this path.
      for (auto& s : states) f1600_portable(s);
      return;
  }
}

}  // namespace l1::crypto::keccak
