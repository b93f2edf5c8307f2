// Run-time choice between the portable arithmetic and the vector code.
#include "crypto/mldsa/simd.h"

#include <atomic>

namespace l1::crypto::mldsa {
namespace {

// The AVX-512 path needs all six features at once; otherwise AVX2 if present, and always portable
// on builds that are not x86-64.
Arith best_arith() {
#if defined(__x86_64__)
  __builtin_cpu_init();  // may run before libgcc's own constructor
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
      __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("bmi2")) {
    return Arith::kAvx512;
  }
  if (__builtin_cpu_supports("avx2")) return Arith::kAvx2;
#endif
  return Arith::kPortable;
}

// Filled during static initialization, so every call sees the fastest supported path until
// something forces another.
std::atomic<Arith> g_arith{best_arith()};

}  // namespace

Arith arith() { return g_arith.load(std::memory_order_relaxed); }

// Also true for kAvx512.
bool use_avx2() { return arith() != Arith::kPortable; }

bool use_avx512() { return arith() == Arith::kAvx512; }

// Relies on the enum's slowest-first order: with best kAvx2 (1), kPortable (0) is accepted and
// kAvx512 (2) rejected.
bool arith_supported(Arith path) { return static_cast<int>(path) <= static_cast<int>(best_arith()); }

void force_arith(Arith path) {
  // An unsupported request falls back to the best path instead of failing.
  g_arith.store(arith_supported(path) ? path : best_arith(), std::memory_order_relaxed);
}

void force_portable(bool on) { force_arith(on ? Arith::kPortable : best_arith()); }

}  // namespace l1::crypto::mldsa
