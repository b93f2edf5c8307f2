// Keccak-f[1600] and the SHAKE extendable-output functions of FIPS 202.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "util/bytes.h"

namespace l1::crypto::keccak {

inline constexpr std::size_t kShake128Rate = 168;
inline constexpr std::size_t kShake256Rate = 136;

using State = std::uint64_t[25];

// One permutation of a single state.
void f1600(State& state);

// Four independent permutations at once (AVX-512 or AVX2 where the CPU has
// it, else four portable calls). The result equals four f1600() calls.
void f1600_x4(State (&states)[4]);

// W states interleaved lane by lane: lanes[i][k] is lane i of state k, the
// form the multi-way permutations work in without any transposing.
template <int W>
using Lanes = std::uint64_t[25][W];

// W independent permutations of interleaved states, equal to W f1600()
// calls: eight at once in 512-bit registers on AVX-512, four in 256-bit ones.
void f1600_x4_lanes(Lanes<4>& lanes);
void f1600_x8_lanes(Lanes<8>& lanes);

// Less than the full width, for when only some of the states are in use:
// states 0-3 of eight (four-way), or state k alone (single permutation).
void f1600_first4_lanes(Lanes<8>& lanes);
template <int W>
void f1600_lane(Lanes<W>& lanes, int k);

// The first nwords lanes (at most 25) of each of W interleaved states as
// separate byte strings: out[k] receives lanes[0][k], lanes[1][k], ...
// Used for output blocks, in-register transposes where the CPU has them.
void deinterleave_x4(const Lanes<4>& lanes, std::size_t nwords, std::uint8_t* const out[4]);
void deinterleave_x8(const Lanes<8>& lanes, std::size_t nwords, std::uint8_t* const out[8]);

// How many interleaved states the current path permutes most cheaply per
// state: 8 with AVX-512, else 4.
int preferred_lanes();

// Incremental SHAKE: absorb any number of times, then squeeze any number of
// times. Mixing the two orders is a programming error.
class Shake {
 public:
  static Shake shake128();
  static Shake shake256();

  void absorb(ByteSpan input);
  void squeeze(std::span<std::uint8_t> out);
  // Squeezes whole rate-sized blocks (out holds nblocks * rate bytes); the
  // same bytes as squeeze() of that length, so the two may be mixed.
  void squeeze_blocks(std::uint8_t* out, std::size_t nblocks);
  std::size_t rate() const { return rate_; }

 private:
  explicit Shake(std::size_t rate);
  void finish_absorb();

  State state_ = {};
  std::size_t rate_;
  std::size_t pos_ = 0;
  bool squeezing_ = false;
};

// W SHAKE instances fed with inputs of one common length, squeezed in
// lockstep; the outputs equal W separate Shake runs. Four is the width in
// use (ExpandMask); eight measured no faster there.
template <int W>
class ShakeLanes {
 public:
  static ShakeLanes shake128() { return ShakeLanes(kShake128Rate); }
  static ShakeLanes shake256() { return ShakeLanes(kShake256Rate); }

  // Absorbs the W inputs (each `len` bytes) and pads: one call only.
  void absorb_once(const std::uint8_t* const in[W], std::size_t len);
  // Squeezes nblocks whole rate-sized blocks into each of the W outputs.
  void squeeze_blocks(std::uint8_t* const out[W], std::size_t nblocks);
  std::size_t rate() const { return rate_; }

 private:
  explicit ShakeLanes(std::size_t rate) : rate_(rate) {}
  // Interleaved, so that the SIMD permutations load them without a transpose.
  alignas(64) Lanes<W> lanes_ = {};
  std::size_t rate_;
  bool absorbed_ = false;
  bool fresh_ = false;  // the current permuted state has not been read yet
};

using ShakeX4 = ShakeLanes<4>;

}  // namespace l1::crypto::keccak
