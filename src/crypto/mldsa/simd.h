// Run-time choice between the portable arithmetic and the vector code.
#pragma once

namespace l1::crypto::mldsa {

// The arithmetic paths, slowest first. Every path gives identical results.
enum class Arith { kPortable, kAvx2, kAvx512 };

// The path in use: the fastest the CPU has unless a slower one is forced.
Arith arith();

// True when the AVX2 paths (or AVX-512 ones, which build on them) run.
bool use_avx2();

// True when the AVX-512 paths run.
bool use_avx512();

// Whether the CPU can run `path`.
bool arith_supported(Arith path);

// Makes every later call take `path`, or the fastest the CPU has if it
// cannot run that one. For tests and benchmarks; do not call while another
// thread is inside this library.
void force_arith(Arith path);

// force_arith(kPortable) for on = true, the fastest path for on = false.
void force_portable(bool on);

}  // namespace l1::crypto::mldsa
