// Run-time choice between the portable arithmetic and the vector code.
#include "crypto/mldsa/simd.h"

#include <atomic>

namespace l1::crypto::mldsa {
namespace {

bool cpu_has_avx2() {
#if defined(__x86_64__)
  __builtin_cpu_init();  // may run before libgcc's own constructor
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

std::atomic<bool> g_avx2{cpu_has_avx2()};

}  // namespace

bool use_avx2() { return g_avx2.load(std::memory_order_relaxed); }

void force_portable(bool on) { g_avx2.store(!on && cpu_has_avx2(), std::memory_order_relaxed); }

}  // namespace l1::crypto::mldsa
