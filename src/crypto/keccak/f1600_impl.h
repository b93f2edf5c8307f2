// Internal to keccak: the permutation paths and the choice between them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/keccak/keccak.h"

namespace l1::crypto::keccak {

inline constexpr int kRounds = 24;

// RC[i_r] of FIPS 202 section 3.2.5, one per round.
inline constexpr std::uint64_t kRoundConstants[kRounds] = {
    0x0000000000000001, 0x0000000000008082, 0x800000000000808a, 0x8000000080008000,
    0x000000000000808b, 0x0000000080000001, 0x8000000080008081, 0x8000000000008009,
    0x000000000000008a, 0x0000000000000088, 0x0000000080008009, 0x000000008000000a,
    0x000000008000808b, 0x800000000000008b, 0x8000000000008089, 0x8000000000008003,
    0x8000000000008002, 0x8000000000000080, 0x000000000000800a, 0x800000008000000a,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008,
};

// One lane of four (eight) interleaved states fills one 256-bit (512-bit)
// register.
using LanesX4 = Lanes<4>;
using LanesX8 = Lanes<8>;

// kAvx2 also stands for BMI1/BMI2 (single permutations); kAvx512 needs the
// VL extension for its 128- and 256-bit registers, and runs eight-way
// permutations in 512-bit ones.
enum class Impl { kPortable, kAvx2, kAvx512 };

// Whether this build and this CPU can run the path.
bool impl_supported(Impl impl);
// The path f1600 and f1600_x4 use from now on; tests call it to cover every
// supported path. Falls back to portable if the path is not supported.
void use_impl(Impl impl);
Impl current_impl();
// Shorthand for tests: portable only (true) or the best path again (false).
void force_portable(bool on);

void f1600_portable(State& state);
void f1600_x4_portable(LanesX4& lanes);
void f1600_x8_portable(LanesX8& lanes);

#if defined(__x86_64__)
void f1600_bmi2(State& state);  // the portable code built for BMI1/BMI2
// The four-way kernels permute the states of words[i * stride + k], k < 4:
// a LanesX4 with stride 4, or four of a LanesX8 with stride 8.
void f1600_x4_avx2(std::uint64_t* words, std::size_t stride);
void deinterleave_x4_avx2(const LanesX4& lanes, std::size_t nwords, std::uint8_t* const out[4]);
void f1600_x4_states_avx2(State (&states)[4]);
void f1600_x4_avx512(std::uint64_t* words, std::size_t stride);
void f1600_x8_avx512(LanesX8& lanes);
void deinterleave_x8_avx512(const LanesX8& lanes, std::size_t nwords, std::uint8_t* const out[8]);
void f1600_x4_states_avx512(State (&states)[4]);
void f1600_avx512(State& state);
#endif

}  // namespace l1::crypto::keccak
