// ExpandA, ExpandS, ExpandMask and SampleInBall (FIPS 204 section 7.3).
#include "crypto/mldsa/sampling.h"

#include <algorithm>
#include <cstring>

#include "crypto/keccak/keccak.h"
#include "crypto/mldsa/packing.h"
#include "crypto/mldsa/simd.h"
#include "util/secret.h"

namespace l1::crypto::mldsa {

using keccak::Shake;
using keccak::ShakeX4;

// Candidates are three bytes (23 bits) kept when below q. A SHAKE128 block
// holds 56 of them; five blocks almost always suffice.
bool RejNttSink::take(const std::uint8_t* block, std::size_t rate) {
  // pos and ctr_ are shared with the vector routines. Those consume a prefix of the block and
  // return the new count, and the scalar loop finishes the rest; without a vector unit it does all
  // the work. ctr_ carries over from one block to the next.
  std::size_t pos = 0;
#if defined(__x86_64__)
  if (use_avx512()) {
    ctr_ = rej_ntt_coeffs_avx512(a_->coeffs, ctr_, block, rate, pos);
  } else if (use_avx2()) {
    ctr_ = rej_ntt_coeffs_avx2(a_->coeffs, ctr_, block, rate, pos);
  }
#endif
  for (; ctr_ < kN && pos + 3 <= rate; pos += 3) {
    const std::uint32_t z = block[pos] | (std::uint32_t{block[pos + 1]} << 8) |
                            ((std::uint32_t{block[pos + 2]} & 0x7F) << 16);
    if (z < static_cast<std::uint32_t>(kQ)) a_->coeffs[ctr_++] = static_cast<std::int32_t>(z);
  }
  // This returns true once all 256 coefficients are set; any bytes left in the block go unused.
  return ctr_ == kN;
}

ExpandA::ExpandA(Matrix& a_hat, const std::uint8_t rho[kRhoBytes]) {
  for (int r = 0; r < kK; ++r) {
    for (int s = 0; s < kL; ++s) {
      // Seeds and sinks are laid out row-major at entry r * kL + s. Each seed is ρ followed by the
      // column byte s and then the row byte r.
      std::uint8_t* seed = seeds_[r * kL + s];
      std::memcpy(seed, rho, kRhoBytes);
      seed[kRhoBytes] = static_cast<std::uint8_t>(s);
      seed[kRhoBytes + 1] = static_cast<std::uint8_t>(r);
      sinks_[r * kL + s].start(a_hat[r][s]);
    }
  }
}

void ExpandA::queue(XofBatch& batch) {
  for (int i = 0; i < kK * kL; ++i) {
    // Each of the kK * kL = 30 entries becomes a SHAKE128 job over its 34-byte seed, whose output
    // blocks go to that entry's own sink.
    batch.add(keccak::kShake128Rate, {ByteSpan(seeds_[i], kRhoBytes + 2)}, sinks_[i]);
  }
}

void expand_a(Matrix& a_hat, const std::uint8_t rho[kRhoBytes]) {
  ExpandA expand(a_hat, rho);
  // expand is declared before batch, so it is destroyed after batch. The spans and sinks queued in
  // batch point into expand.
  XofBatch batch;
  expand.queue(batch);
  batch.run();
}

void BoundedSink::put(std::uint32_t nibble) {
  // A coefficient is written for every nibble, kept or not. ctr_ moves on only for nibbles 0..8,
  // so a rejected value is overwritten by the next write. Kept nibbles map to kEta - nibble, in
  // [-4, 4].
  out_->coeffs[ctr_] = kEta - static_cast<std::int32_t>(nibble);
  // As a uint32, nibble - 9 has bit 31 set only when nibble < 9, so the shift adds 1 or 0 without
  // a branch.
  ctr_ += static_cast<int>((nibble - 9) >> 31);  // nibble < 9
}

bool BoundedSink::take(const std::uint8_t* block, std::size_t rate) {
  std::size_t pos = 0;
#if defined(__x86_64__)
  if (use_avx512()) ctr_ = bounded_coeffs_avx512(out_->coeffs, ctr_, block, rate, pos);
#endif
  while (pos < rate && ctr_ < kN) {
    // While every half-byte of the run could be kept without passing 256,
    // none needs a test of the count.
    const std::size_t run = std::min(rate - pos, static_cast<std::size_t>(kN - ctr_) / 2);
    for (const std::size_t end = pos + run; pos < end; ++pos) {
      put(block[pos] & 15u);
      put(block[pos] >> 4);
    }
    // With one slot left, the division gives a run of 0. The byte's high half-byte is used only if
    // the low one was rejected, so coeffs[256] is never written.
    if (run == 0) {  // one slot left
      put(block[pos] & 15u);
      if (ctr_ < kN) put(block[pos] >> 4);
      ++pos;
    }
  }
  return ctr_ == kN;
}

ExpandS::ExpandS(PolyVecL& s1, PolyVecK& s2, const std::uint8_t rho_prime[kRhoPrimeBytes]) {
  for (int r = 0; r < kL + kK; ++r) {
    std::memcpy(seeds_[r], rho_prime, kRhoPrimeBytes);
    // Each seed is ρ' followed by the two-byte little-endian nonce r, for r = 0..10. The first kL
    // seeds fill s1 and the rest fill s2.
    seeds_[r][kRhoPrimeBytes] = static_cast<std::uint8_t>(r);
    seeds_[r][kRhoPrimeBytes + 1] = 0;
    sinks_[r].start(r < kL ? s1[r] : s2[r - kL]);
  }
}

// The seeds carry all of ρ', so they are wiped on destruction.
ExpandS::~ExpandS() { wipe(seeds_, sizeof seeds_); }

void ExpandS::queue(XofBatch& batch) {
  for (int r = 0; r < kL + kK; ++r) {
    batch.add(keccak::kShake256Rate, {ByteSpan(seeds_[r], kRhoPrimeBytes + 2)}, sinks_[r]);
  }
}

// Five SHAKE256 blocks, 680 bytes, cover the 640 bytes of one packed 20-bit mask polynomial.
static_assert(5 * keccak::kShake256Rate >= kZPolyBytes);

ExpandMask::ExpandMask(const std::uint8_t rho_pp[kRhoPrimeBytes]) {
  std::memcpy(seed_, rho_pp, kRhoPrimeBytes);
}

ExpandMask::~ExpandMask() {
  wipe(seed_, sizeof seed_);
  wipe(streams_, sizeof streams_);
}

void ExpandMask::next(PolyVecL& y) {
  for (Poly& poly : y) {
    // A refill happens once nonce_ has used up the last batch of streams, that is, once it reaches
    // first_ + buffered_.
    if (nonce_ >= first_ + buffered_) {
      std::uint8_t seeds[kLanes][kRhoPrimeBytes + 2];
      const std::uint8_t* ins[kLanes];
      std::uint8_t* outs[kLanes];
      for (int lane = 0; lane < kLanes; ++lane) {
        // Lane l hashes ρ'' followed by the little-endian 16-bit nonce nonce_ + l. One call
        // therefore yields the next kLanes polynomials in nonce order.
        const int nonce = nonce_ + lane;
        std::memcpy(seeds[lane], seed_, kRhoPrimeBytes);
        seeds[lane][kRhoPrimeBytes] = static_cast<std::uint8_t>(nonce);
        seeds[lane][kRhoPrimeBytes + 1] = static_cast<std::uint8_t>(nonce >> 8);
        ins[lane] = seeds[lane];
        outs[lane] = streams_[lane];
      }
      ShakeX4 h = ShakeX4::shake256();
      h.absorb_once(ins, kRhoPrimeBytes + 2);
      h.squeeze_blocks(outs, kBlocks);
      // The sponge state and the seeds are wiped right after squeezing. streams_ stays until the
      // next refill or the destructor.
      wipe(&h, sizeof h);
      wipe(seeds, sizeof seeds);
      // first_ records the nonce of streams_[0], so nonce_ - first_ selects the stream below.
      // nonce_ only grows in next(), so each polynomial drawn gets its own nonce.
      first_ = nonce_;
      buffered_ = kLanes;
    }
    z_unpack(poly, streams_[nonce_ - first_]);
    ++nonce_;
  }
}

// c_i <- c_j, then c_j <- (-1)^h[i + τ - 256]. Word w of the masks is touched
// through word_mask[w] (all ones only for j's word), so neither an address
// nor a branch depends on j.
void SampleInBall::place(std::uint32_t j) {
  // j_word picks one of the kN / 64 mask words and j_bit the bit within it. For example j = 130
  // gives word 2, bit 2.
  const std::uint32_t j_word = j >> 6;
  const std::uint64_t j_bit = std::uint64_t{1} << (j & 63);
  std::uint64_t word_mask[kN / 64];
  std::uint64_t nz_j = 0, neg_j = 0;
  for (std::uint32_t w = 0; w < kN / 64; ++w) {
    // (w ^ j_word) - 1 wraps to all ones only when w equals j_word. The shift by 63 then gives 1
    // there and 0 elsewhere, and 0 minus that is an all-ones or all-zero mask.
    word_mask[w] = 0 - ((std::uint64_t{w ^ j_word} - 1) >> 63);
    nz_j |= nonzero_[w] & word_mask[w];
    neg_j |= negative_[w] & word_mask[w];
  }
  // After the masked gather, only j's word survives, so shifting by j & 63 reads c_j's nonzero and
  // negative bits.
  nz_j = (nz_j >> (j & 63)) & 1;
  neg_j = (neg_j >> (j & 63)) & 1;
  const std::uint64_t i_bit = std::uint64_t{1} << (i_ & 63);
  // Position i_ takes c_j's state first, and j is then set to ±1 below. When j equals i_, the
  // later write wins and i_ ends up holding the new ±1.
  nonzero_[i_ >> 6] = (nonzero_[i_ >> 6] & ~i_bit) | (i_bit & (0 - nz_j));
  negative_[i_ >> 6] = (negative_[i_ >> 6] & ~i_bit) | (i_bit & (0 - neg_j));
  // The lowest remaining sign bit is consumed: 1 means -1, and it is spread to an all-ones mask.
  const std::uint64_t sign = 0 - (signs_ & 1);
  signs_ >>= 1;
  for (int w = 0; w < kN / 64; ++w) {
    const std::uint64_t bit = j_bit & word_mask[w];
    nonzero_[w] |= bit;
    negative_[w] = (negative_[w] & ~bit) | (bit & sign);
  }
  ++i_;
}

bool SampleInBall::take(const std::uint8_t* block, std::size_t rate) {
  std::size_t pos = 0;
  if (!started_) {
    // The first 8 bytes of the first block form the 64-bit sign word, little-endian. started_
    // stops later blocks from reloading it, and candidate bytes start at offset 8.
    for (int b = 0; b < 8; ++b) signs_ |= std::uint64_t{block[b]} << (8 * b);
    pos = 8;
    started_ = true;
  }
#if defined(__x86_64__)
  // The AVX2 routine consumes candidates itself. Once i_ reaches 256 it expands the masks into
  // coefficients, and it returns before the scalar loop.
  if (use_avx2()) {
    sample_in_ball_avx2(nonzero_, negative_, signs_, i_, block, pos, rate);
    if (i_ < kN) return false;
    ball_coeffs_avx2(c_.coeffs, nonzero_, negative_);
    return true;
  }
#endif
  for (; pos < rate && i_ < kN; ++pos) {
    // A byte j is accepted only when j <= i_, and place() then advances i_ by one.
    if (block[pos] <= i_) place(block[pos]);
  }
  if (i_ < kN) return false;
  for (int p = 0; p < kN; ++p) {
    const auto nz = static_cast<std::int32_t>((nonzero_[p >> 6] >> (p & 63)) & 1);
    const auto neg = static_cast<std::int32_t>((negative_[p >> 6] >> (p & 63)) & 1);
    // The bit pair maps to nz - 2 neg: (1,0) gives 1, (1,1) gives -1 and (0,0) gives 0.
    c_.coeffs[p] = nz - 2 * neg;
  }
  return true;
}

SampleInBall::~SampleInBall() {
  wipe(nonzero_, sizeof nonzero_);
  wipe(negative_, sizeof negative_);
  wipe(&signs_, sizeof signs_);
}

void sample_in_ball(Poly& c, const std::uint8_t c_tilde[kCTildeBytes]) {
  SampleInBall sampler(c);
  // The SHAKE256 hash of the 48-byte c̃ is squeezed one 136-byte block at a time until take
  // reports all positions filled. The sampler keeps its progress from block to block.
  Shake h = Shake::shake256();
  h.absorb({c_tilde, kCTildeBytes});
  std::uint8_t block[keccak::kShake256Rate];
  do {
    h.squeeze_blocks(block, 1);
  } while (!sampler.take(block, sizeof block));
  // The sponge state and the last block are wiped before returning.
  wipe(&h, sizeof h);
  wipe(block, sizeof block);
}

}  // namespace l1::crypto::mldsa
