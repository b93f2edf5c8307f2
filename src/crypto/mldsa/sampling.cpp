// ExpandA, ExpandS, ExpandMask and SampleInBall (FIPS 204 section 7.3).
#include "crypto/mldsa/sampling.h"

#include <algorithm>
#include <cstring>

#include "crypto/keccak/keccak.h"
#include "crypto/mldsa/packing.h"
#include "crypto/mldsa/simd.h"
#include "util/secret.h"

namespace l1::crypto::mldsa {
namespace {

using keccak::Shake;
using keccak::ShakeX4;

constexpr int kLanes = 4;

// RejNTTPoly: coefficients from three bytes each (23 bits), kept when below q.
// Five SHAKE128 blocks give 280 candidates, of which about 0.3 are rejected;
// more blocks follow in the (negligible) case that they fall short.
constexpr std::size_t kUniformBlocks = 5;
constexpr std::size_t kUniformBufBytes = kUniformBlocks * keccak::kShake128Rate;

// Continues filling a from position ctr with the candidates of buf; returns
// the new count. The data is public (ρ), so plain branches are fine.
int rej_ntt_coeffs(Poly& a, int ctr, const std::uint8_t* buf, std::size_t len) {
  std::size_t pos = 0;
#if defined(__x86_64__)
  if (use_avx2()) ctr = rej_ntt_coeffs_avx2(a.coeffs, ctr, buf, len, pos);
#endif
  for (; ctr < kN && pos + 3 <= len; pos += 3) {
    const std::uint32_t z = buf[pos] | (std::uint32_t{buf[pos + 1]} << 8) |
                            ((std::uint32_t{buf[pos + 2]} & 0x7F) << 16);
    if (z < static_cast<std::uint32_t>(kQ)) a.coeffs[ctr++] = static_cast<std::int32_t>(z);
  }
  return ctr;
}

// RejBoundedPoly for η = 4: each half-byte b < 9 gives η - b. The candidate
// is stored unconditionally and the count moves by the acceptance bit, so the
// only secret-dependent quantity that shows is how many were rejected.
struct BoundedSampler {
  std::int32_t out[kN + 1];  // a spare slot for the store after the last
  int ctr = 0;

  void take(std::uint32_t nibble, std::uint32_t room) {
    out[ctr] = kEta - static_cast<std::int32_t>(nibble);
    const std::uint32_t accept = (nibble - 9) >> 31;  // nibble < 9
    ctr += static_cast<int>(accept & room);
  }

  void feed(const std::uint8_t* buf, std::size_t len) {
    std::size_t pos = 0;
    while (pos < len && ctr < kN) {
      // As long as every half-byte of the run could be kept, the count cannot
      // pass 256 and needs no test per half-byte.
      const std::size_t run = std::min(len - pos, static_cast<std::size_t>(kN - ctr) / 2);
      for (const std::size_t end = pos + run; pos < end; ++pos) {
        take(buf[pos] & 15u, 1);
        take(buf[pos] >> 4, 1);
      }
      if (run == 0) {  // one slot left
        take(buf[pos] & 15u, 1);
        take(buf[pos] >> 4, static_cast<std::uint32_t>(ctr - kN) >> 31);
        ++pos;
      }
    }
  }
};

// Two SHAKE256 blocks give 544 half-bytes for 256 kept ones (about 306
// expected); a third block is needed with probability near 2^-16.
constexpr std::size_t kBoundedBlocks = 2;

}  // namespace

void expand_a(Matrix& a_hat, const std::uint8_t rho[kRhoBytes]) {
  constexpr int kCount = kK * kL;
  Poly spare[kLanes];
  alignas(8) std::uint8_t buf[kLanes][kUniformBufBytes];
  std::uint8_t* const outs[kLanes] = {buf[0], buf[1], buf[2], buf[3]};
  for (int base = 0; base < kCount; base += kLanes) {
    std::uint8_t seeds[kLanes][kRhoBytes + 2];
    const std::uint8_t* ins[kLanes];
    Poly* polys[kLanes];
    for (int lane = 0; lane < kLanes; ++lane) {
      const int idx = std::min(base + lane, kCount - 1);
      const int r = idx / kL;
      const int s = idx % kL;
      std::memcpy(seeds[lane], rho, kRhoBytes);
      seeds[lane][kRhoBytes] = static_cast<std::uint8_t>(s);
      seeds[lane][kRhoBytes + 1] = static_cast<std::uint8_t>(r);
      ins[lane] = seeds[lane];
      polys[lane] = base + lane < kCount ? &a_hat[r][s] : &spare[lane];
    }
    ShakeX4 g = ShakeX4::shake128();
    g.absorb_once(ins, kRhoBytes + 2);
    g.squeeze_blocks(outs, kUniformBlocks);
    int ctr[kLanes];
    bool short_of_coeffs = false;
    for (int lane = 0; lane < kLanes; ++lane) {
      ctr[lane] = rej_ntt_coeffs(*polys[lane], 0, buf[lane], kUniformBufBytes);
      short_of_coeffs |= ctr[lane] < kN;
    }
    while (short_of_coeffs) {
      g.squeeze_blocks(outs, 1);
      short_of_coeffs = false;
      for (int lane = 0; lane < kLanes; ++lane) {
        ctr[lane] = rej_ntt_coeffs(*polys[lane], ctr[lane], buf[lane], keccak::kShake128Rate);
        short_of_coeffs |= ctr[lane] < kN;
      }
    }
  }
}

void expand_s(PolyVecL& s1, PolyVecK& s2, const std::uint8_t rho_prime[kRhoPrimeBytes]) {
  constexpr int kCount = kL + kK;
  constexpr std::size_t kBufBytes = kBoundedBlocks * keccak::kShake256Rate;
  alignas(8) std::uint8_t buf[kLanes][kBufBytes];
  std::uint8_t* const outs[kLanes] = {buf[0], buf[1], buf[2], buf[3]};
  std::uint8_t seeds[kLanes][kRhoPrimeBytes + 2];
  BoundedSampler samplers[kLanes];
  for (int base = 0; base < kCount; base += kLanes) {
    const std::uint8_t* ins[kLanes];
    for (int lane = 0; lane < kLanes; ++lane) {
      const int nonce = std::min(base + lane, kCount - 1);
      std::memcpy(seeds[lane], rho_prime, kRhoPrimeBytes);
      seeds[lane][kRhoPrimeBytes] = static_cast<std::uint8_t>(nonce);
      seeds[lane][kRhoPrimeBytes + 1] = 0;
      ins[lane] = seeds[lane];
      samplers[lane].ctr = 0;
    }
    ShakeX4 h = ShakeX4::shake256();
    h.absorb_once(ins, kRhoPrimeBytes + 2);
    h.squeeze_blocks(outs, kBoundedBlocks);
    bool short_of_coeffs = false;
    for (int lane = 0; lane < kLanes; ++lane) {
      samplers[lane].feed(buf[lane], kBufBytes);
      short_of_coeffs |= samplers[lane].ctr < kN;
    }
    while (short_of_coeffs) {
      h.squeeze_blocks(outs, 1);
      short_of_coeffs = false;
      for (int lane = 0; lane < kLanes; ++lane) {
        samplers[lane].feed(buf[lane], keccak::kShake256Rate);
        short_of_coeffs |= samplers[lane].ctr < kN;
      }
    }
    for (int lane = 0; lane < kLanes && base + lane < kCount; ++lane) {
      const int idx = base + lane;
      Poly& dst = idx < kL ? s1[idx] : s2[idx - kL];
      std::memcpy(dst.coeffs, samplers[lane].out, sizeof dst.coeffs);
    }
    wipe(&h, sizeof h);
  }
  wipe(buf, sizeof buf);
  wipe(seeds, sizeof seeds);
  wipe(samplers, sizeof samplers);
}

void expand_mask(PolyVecL& y, const std::uint8_t rho_pp[kRhoPrimeBytes], int kappa) {
  constexpr std::size_t kBlocks = (kZPolyBytes + keccak::kShake256Rate - 1) / keccak::kShake256Rate;
  alignas(8) std::uint8_t buf[kLanes][kBlocks * keccak::kShake256Rate];
  std::uint8_t* const outs[kLanes] = {buf[0], buf[1], buf[2], buf[3]};
  std::uint8_t seeds[kLanes][kRhoPrimeBytes + 2];
  for (int base = 0; base < kL; base += kLanes) {
    const std::uint8_t* ins[kLanes];
    for (int lane = 0; lane < kLanes; ++lane) {
      const int nonce = kappa + std::min(base + lane, kL - 1);
      std::memcpy(seeds[lane], rho_pp, kRhoPrimeBytes);
      seeds[lane][kRhoPrimeBytes] = static_cast<std::uint8_t>(nonce);
      seeds[lane][kRhoPrimeBytes + 1] = static_cast<std::uint8_t>(nonce >> 8);
      ins[lane] = seeds[lane];
    }
    ShakeX4 h = ShakeX4::shake256();
    h.absorb_once(ins, kRhoPrimeBytes + 2);
    h.squeeze_blocks(outs, kBlocks);
    for (int lane = 0; lane < kLanes && base + lane < kL; ++lane) z_unpack(y[base + lane], buf[lane]);
    wipe(&h, sizeof h);
  }
  wipe(buf, sizeof buf);
  wipe(seeds, sizeof seeds);
}

void sample_in_ball(Poly& c, const std::uint8_t c_tilde[kCTildeBytes]) {
  Shake h = Shake::shake256();
  h.absorb({c_tilde, kCTildeBytes});
  std::uint8_t buf[keccak::kShake256Rate];
  h.squeeze_blocks(buf, 1);
  std::uint64_t signs = 0;
  for (int i = 0; i < 8; ++i) signs |= std::uint64_t{buf[i]} << (8 * i);
  std::size_t pos = 8;

  // c as two 256-bit masks: which coefficients are nonzero, and which of
  // those are -1. Position j is read and written through all four words with
  // word masks, so neither an address nor a branch depends on j.
  std::uint64_t nonzero[kN / 64] = {};
  std::uint64_t negative[kN / 64] = {};
  for (int i = kN - kTau; i < kN; ++i) {
    std::uint32_t j;
    do {
      if (pos == sizeof buf) {
        h.squeeze_blocks(buf, 1);
        pos = 0;
      }
      j = buf[pos++];
    } while (j > static_cast<std::uint32_t>(i));
    const std::uint32_t j_word = j >> 6;
    const std::uint64_t j_bit = std::uint64_t{1} << (j & 63);
    std::uint64_t word_mask[kN / 64];
    std::uint64_t nz_j = 0, neg_j = 0;
    for (std::uint32_t w = 0; w < kN / 64; ++w) {
      word_mask[w] = 0 - ((std::uint64_t{w ^ j_word} - 1) >> 63);  // all ones iff w == j_word
      nz_j |= nonzero[w] & word_mask[w];
      neg_j |= negative[w] & word_mask[w];
    }
    nz_j = (nz_j >> (j & 63)) & 1;
    neg_j = (neg_j >> (j & 63)) & 1;
    // c_i <- c_j (i is public).
    const std::uint64_t i_bit = std::uint64_t{1} << (i & 63);
    nonzero[i >> 6] = (nonzero[i >> 6] & ~i_bit) | (i_bit & (0 - nz_j));
    negative[i >> 6] = (negative[i >> 6] & ~i_bit) | (i_bit & (0 - neg_j));
    // c_j <- (-1)^h[i + τ - 256].
    const std::uint64_t sign = 0 - (signs & 1);
    signs >>= 1;
    for (int w = 0; w < kN / 64; ++w) {
      const std::uint64_t bit = j_bit & word_mask[w];
      nonzero[w] |= bit;
      negative[w] = (negative[w] & ~bit) | (bit & sign);
    }
  }
  for (int p = 0; p < kN; ++p) {
    const auto nz = static_cast<std::int32_t>((nonzero[p >> 6] >> (p & 63)) & 1);
    const auto neg = static_cast<std::int32_t>((negative[p >> 6] >> (p & 63)) & 1);
    c.coeffs[p] = nz - 2 * neg;
  }
  wipe(&h, sizeof h);
  wipe(buf, sizeof buf);
  wipe(nonzero, sizeof nonzero);
  wipe(negative, sizeof negative);
}

}  // namespace l1::crypto::mldsa
