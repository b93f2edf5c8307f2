// Pseudorandom sampling of FIPS 204 section 7.3: ExpandA, ExpandS, ExpandMask
// and SampleInBall (Algorithms 29-34). Independent streams run four at a
// time: ExpandMask on ShakeX4, the others as XofBatch streams that callers
// may mix with their own hashes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/keccak/keccak.h"
#include "crypto/mldsa/params.h"
#include "crypto/mldsa/polyvec.h"
#include "crypto/mldsa/xof_lanes.h"

namespace l1::crypto::mldsa {

// RejNTTPoly: one polynomial of Â from its SHAKE128 stream. ρ is public, so
// plain branches and tables are fine here.
class RejNttSink final : public XofSink {
 public:
  void start(Poly& a) {
    a_ = &a;
    ctr_ = 0;
  }
  bool take(const std::uint8_t* block, std::size_t rate) override;

 private:
  Poly* a_ = nullptr;
  int ctr_ = 0;
};

// ExpandA: Â[r][s] = RejNTTPoly(ρ ‖ s ‖ r), coefficients in [0, q) and
// already in the NTT domain. queue() adds its 30 streams to a batch; the
// object must live until the batch has run.
class ExpandA {
 public:
  ExpandA(Matrix& a_hat, const std::uint8_t rho[kRhoBytes]);
  void queue(XofBatch& batch);

 private:
  std::uint8_t seeds_[kK * kL][kRhoBytes + 2];
  RejNttSink sinks_[kK * kL];
};

void expand_a(Matrix& a_hat, const std::uint8_t rho[kRhoBytes]);

// RejBoundedPoly for η = 4: each half-byte b < 9 gives η - b. Candidates are
// stored unconditionally and the count moves by the acceptance bit, so the
// only secret-dependent quantity that shows is how many were rejected, which
// says nothing about the kept ones.
class BoundedSink final : public XofSink {
 public:
  void start(Poly& out) {
    out_ = &out;
    ctr_ = 0;
  }
  bool take(const std::uint8_t* block, std::size_t rate) override;

 private:
  void put(std::uint32_t nibble);
  Poly* out_ = nullptr;
  int ctr_ = 0;
};

// ExpandS: s1[r] = RejBoundedPoly(ρ' ‖ r), s2[r] = RejBoundedPoly(ρ' ‖ r + ℓ),
// coefficients in [-η, η]. Secret; wipes its copies when destroyed.
class ExpandS {
 public:
  ExpandS(PolyVecL& s1, PolyVecK& s2, const std::uint8_t rho_prime[kRhoPrimeBytes]);
  ~ExpandS();
  ExpandS(const ExpandS&) = delete;
  ExpandS& operator=(const ExpandS&) = delete;
  void queue(XofBatch& batch);

 private:
  std::uint8_t seeds_[kL + kK][kRhoPrimeBytes + 2];
  BoundedSink sinks_[kL + kK];
};

// ExpandMask: y[r] = BitUnpack(H(ρ'' ‖ (κ + r), 640), γ1 - 1, γ1), coefficients
// in [-γ1 + 1, γ1], for κ = 0, ℓ, 2ℓ, ... in turn. The streams of
// consecutive nonces are drawn four at a time and what one attempt leaves
// over serves the next. Constant time; wipes its buffers when destroyed.
class ExpandMask {
 public:
  explicit ExpandMask(const std::uint8_t rho_pp[kRhoPrimeBytes]);
  ~ExpandMask();
  ExpandMask(const ExpandMask&) = delete;
  ExpandMask& operator=(const ExpandMask&) = delete;

  // y for the next κ.
  void next(PolyVecL& y);

 private:
  static constexpr int kLanes = 4;
  static constexpr std::size_t kBlocks = 5;  // 680 bytes for 640
  std::uint8_t seed_[kRhoPrimeBytes + 2];
  alignas(8) std::uint8_t streams_[kLanes][kBlocks * keccak::kShake256Rate];
  int first_ = 0;      // nonce of streams_[0]
  int buffered_ = 0;   // streams drawn from first_ on
  int nonce_ = 0;      // next nonce to hand out
};

// SampleInBall: c with τ coefficients ±1 and the rest 0, from the SHAKE256
// stream of c~. Positions are read and written without secret-dependent
// addresses or branches (c of a rejected attempt stays hidden); only the
// rejected draws j > i cost time.
class SampleInBall final : public XofSink {
 public:
  explicit SampleInBall(Poly& c) : c_(c) {}
  ~SampleInBall();
  SampleInBall(const SampleInBall&) = delete;
  SampleInBall& operator=(const SampleInBall&) = delete;
  bool take(const std::uint8_t* block, std::size_t rate) override;

 private:
  void place(std::uint32_t j);
  Poly& c_;
  bool started_ = false;
  int i_ = kN - kTau;
  std::uint64_t signs_ = 0;
  std::uint64_t nonzero_[kN / 64] = {};   // c_i != 0
  std::uint64_t negative_[kN / 64] = {};  // c_i = -1
};

void sample_in_ball(Poly& c, const std::uint8_t c_tilde[kCTildeBytes]);

#if defined(__x86_64__)
// RejNTTPoly's parsing of buf from byte pos into a from position ctr, as far
// as whole 8-candidate steps go; advances pos and returns the new count. The
// portable parser finishes the rest.
int rej_ntt_coeffs_avx2(std::int32_t a[kN], int ctr, const std::uint8_t* buf, std::size_t len,
                        std::size_t& pos);
// The same with AVX-512, 16 candidates per step, up to the end of the
// polynomial or of the buffer.
int rej_ntt_coeffs_avx512(std::int32_t a[kN], int ctr, const std::uint8_t* buf, std::size_t len,
                          std::size_t& pos);
// SampleInBall's draws from block[pos..rate) on its masks, as take() does
// them; returns the position after the last byte read.
std::size_t sample_in_ball_avx2(std::uint64_t nonzero[4], std::uint64_t negative[4],
                                std::uint64_t& signs, int& i, const std::uint8_t* block,
                                std::size_t pos, std::size_t rate);
// c from the masks.
void ball_coeffs_avx2(std::int32_t c[kN], const std::uint64_t nonzero[4],
                      const std::uint64_t negative[4]);
// RejBoundedPoly's parsing (η = 4) with AVX-512, 8 bytes per step while 16
// more coefficients fit; advances pos and returns the new count.
int bounded_coeffs_avx512(std::int32_t a[kN], int ctr, const std::uint8_t* buf, std::size_t len,
                          std::size_t& pos);
#endif

}  // namespace l1::crypto::mldsa
