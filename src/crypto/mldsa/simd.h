// Run-time choice between the portable arithmetic and the vector code.
#pragma once

namespace l1::crypto::mldsa {

// True when the AVX2 paths run: the CPU has AVX2 and the portable path is not
// forced. Both paths give identical results.
bool use_avx2();

// Makes every later call take the portable path (on = true) or the fastest
// one the CPU has (on = false). For tests that compare the two; do not call
// while another thread is inside this library.
void force_portable(bool on);

}  // namespace l1::crypto::mldsa
