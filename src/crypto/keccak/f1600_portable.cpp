// Keccak-f[1600] in plain C++: the reference for every other path. On x86-64
// the same code is also compiled for BMI1/BMI2, where andn and rorx shorten
// chi and the rotations.
#include <bit>
#include <cstdint>

#include "crypto/keccak/f1600_impl.h"

namespace l1::crypto::keccak {
namespace {

using std::rotl;

// Forced inlining lets the round body take on the instruction set of the
// function it lands in.
#define KECCAK_INLINE __attribute__((always_inline)) inline

// chi on one plane; b0..b4 are the lanes after theta, rho and pi.
KECCAK_INLINE void chi_row(std::uint64_t* e, std::uint64_t b0, std::uint64_t b1, std::uint64_t b2,
                    std::uint64_t b3, std::uint64_t b4) {
  e[0] = b0 ^ (~b1 & b2);
  e[1] = b1 ^ (~b2 & b3);
  e[2] = b2 ^ (~b3 & b4);
  e[3] = b3 ^ (~b4 & b0);
  e[4] = b4 ^ (~b0 & b1);
}

// One round from a into e. Lane (x, y) is at index x + 5y; pi sends (x, y) to
// (y, 2x + 3y), so plane Y of the output gathers lanes (X + 3Y, X).
KECCAK_INLINE void round(const std::uint64_t* a, std::uint64_t* e, std::uint64_t rc) {
  const std::uint64_t c0 = a[0] ^ a[5] ^ a[10] ^ a[15] ^ a[20];
  const std::uint64_t c1 = a[1] ^ a[6] ^ a[11] ^ a[16] ^ a[21];
  const std::uint64_t c2 = a[2] ^ a[7] ^ a[12] ^ a[17] ^ a[22];
  const std::uint64_t c3 = a[3] ^ a[8] ^ a[13] ^ a[18] ^ a[23];
  const std::uint64_t c4 = a[4] ^ a[9] ^ a[14] ^ a[19] ^ a[24];
  const std::uint64_t d0 = c4 ^ rotl(c1, 1);
  const std::uint64_t d1 = c0 ^ rotl(c2, 1);
  const std::uint64_t d2 = c1 ^ rotl(c3, 1);
  const std::uint64_t d3 = c2 ^ rotl(c4, 1);
  const std::uint64_t d4 = c3 ^ rotl(c0, 1);

  chi_row(e + 0, a[0] ^ d0, rotl(a[6] ^ d1, 44), rotl(a[12] ^ d2, 43), rotl(a[18] ^ d3, 21),
          rotl(a[24] ^ d4, 14));
  e[0] ^= rc;
  chi_row(e + 5, rotl(a[3] ^ d3, 28), rotl(a[9] ^ d4, 20), rotl(a[10] ^ d0, 3),
          rotl(a[16] ^ d1, 45), rotl(a[22] ^ d2, 61));
  chi_row(e + 10, rotl(a[1] ^ d1, 1), rotl(a[7] ^ d2, 6), rotl(a[13] ^ d3, 25),
          rotl(a[19] ^ d4, 8), rotl(a[20] ^ d0, 18));
  chi_row(e + 15, rotl(a[4] ^ d4, 27), rotl(a[5] ^ d0, 36), rotl(a[11] ^ d1, 10),
          rotl(a[17] ^ d2, 15), rotl(a[23] ^ d3, 56));
  chi_row(e + 20, rotl(a[2] ^ d2, 62), rotl(a[8] ^ d3, 55), rotl(a[14] ^ d4, 39),
          rotl(a[15] ^ d0, 41), rotl(a[21] ^ d1, 2));
}

KECCAK_INLINE void permute(State& state) {
  std::uint64_t e[25];
  for (int i = 0; i < kRounds; i += 2) {
    round(state, e, kRoundConstants[i]);
    round(e, state, kRoundConstants[i + 1]);
  }
}

#undef KECCAK_INLINE

}  // namespace

void f1600_portable(State& state) { permute(state); }

#if defined(__x86_64__)
__attribute__((target("bmi,bmi2"))) void f1600_bmi2(State& state) { permute(state); }
#endif

namespace {

template <int W>
void permute_lanes(Lanes<W>& lanes) {
  for (int k = 0; k < W; ++k) {
    State s;
    for (int i = 0; i < 25; ++i) s[i] = lanes[i][k];
    f1600_portable(s);
    for (int i = 0; i < 25; ++i) lanes[i][k] = s[i];
  }
}

}  // namespace

void f1600_x4_portable(LanesX4& lanes) { permute_lanes(lanes); }
void f1600_x8_portable(LanesX8& lanes) { permute_lanes(lanes); }

}  // namespace l1::crypto::keccak
