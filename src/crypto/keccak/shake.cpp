// SHAKE128 and SHAKE256 (FIPS 202 section 6.2) over Keccak-f[1600].
#include <algorithm>
#include <bit>
#include <cstring>

#include "crypto/keccak/f1600_impl.h"
#include "crypto/keccak/keccak.h"
#include "util/fatal.h"

namespace l1::crypto::keccak {

// Lanes are read and written as little-endian words straight from memory,
// which holds on every target we build for (x86-64, wasm32).
static_assert(std::endian::native == std::endian::little);

namespace {

// The SHAKE domain bits 1111 followed by the first bit of pad10*1.
constexpr std::uint8_t kShakePad = 0x1f;
// Sizes the zeroed last-block buffer in absorb_once, so no rate used with ShakeLanes may exceed
// it.
constexpr std::size_t kMaxRate = kShake128Rate;

std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Head bytes go in one at a time until offset reaches a lane boundary, then whole 64-bit lanes,
// then the leftover bytes. Example: offset 5 and n 20 XOR three single bytes (up to offset 8),
// then two lanes (up to 24), then one byte.
void xor_bytes(State& state, std::size_t offset, const std::uint8_t* in, std::size_t n) {
  auto* bytes = reinterpret_cast<std::uint8_t*>(state);
  while (n > 0 && offset % 8 != 0) {
    bytes[offset++] ^= *in++;
    --n;
  }
  for (; n >= 8; n -= 8, offset += 8, in += 8) state[offset / 8] ^= load64(in);
  while (n-- > 0) bytes[offset++] ^= *in++;
}

template <int W>
void xor_block_lanes(Lanes<W>& lanes, const std::uint8_t* const in[W], std::size_t offset,
                     std::size_t rate) {
  for (std::size_t i = 0; i < rate / 8; ++i)
    for (int k = 0; k < W; ++k) lanes[i][k] ^= load64(in[k] + offset + 8 * i);
}

}  // namespace

Shake::Shake(std::size_t rate) : rate_(rate) {}
Shake Shake::shake128() { return Shake(kShake128Rate); }
Shake Shake::shake256() { return Shake(kShake256Rate); }

void Shake::absorb(ByteSpan input) {
  if (squeezing_) fatal("keccak: absorb after squeeze");
  const std::uint8_t* in = input.data();
  std::size_t n = input.size();
  while (n > 0) {
    // Example with rate 168: pos_ 160 and 20 bytes of input absorb 8 bytes, permute, then leave
    // the other 12 at pos_ 12.
    const std::size_t take = std::min(rate_ - pos_, n);
    xor_bytes(state_, pos_, in, take);
    pos_ += take;
    in += take;
    n -= take;
    // A full block is permuted at once, which keeps pos_ below rate_ between calls, so
    // finish_absorb always has a byte for its padding.
    if (pos_ == rate_) {
      f1600(state_);
      pos_ = 0;
    }
  }
}

void Shake::finish_absorb() {
  auto* bytes = reinterpret_cast<std::uint8_t*>(state_);
  // When pos_ is rate_ - 1, both padding XORs hit the same byte, giving 0x9f.
  bytes[pos_] ^= kShakePad;
  bytes[rate_ - 1] ^= 0x80;
  f1600(state_);
  pos_ = 0;
  squeezing_ = true;
}

// While squeezing, pos_ counts the bytes of the current state already handed
// out; the next permutation waits until more output is actually asked for.
void Shake::squeeze(std::span<std::uint8_t> out) {
  if (!squeezing_) finish_absorb();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(state_);
  std::uint8_t* dst = out.data();
  std::size_t n = out.size();
  while (n > 0) {
    // The permutation runs at the start of a step, not after a copy, so output that ends exactly
    // on a block boundary costs no spare permutation.
    if (pos_ == rate_) {
      f1600(state_);
      pos_ = 0;
    }
    const std::size_t take = std::min(rate_ - pos_, n);
    std::memcpy(dst, bytes + pos_, take);
    pos_ += take;
    dst += take;
    n -= take;
  }
}

void Shake::squeeze_blocks(std::uint8_t* out, std::size_t nblocks) {
  squeeze({out, nblocks * rate_});
}

namespace {

void permute(Lanes<4>& lanes) { f1600_x4_lanes(lanes); }
void deinterleave(const Lanes<4>& lanes, std::size_t nwords, std::uint8_t* const out[4]) {
  deinterleave_x4(lanes, nwords, out);
}

}  // namespace

template <int W>
void ShakeLanes<W>::absorb_once(const std::uint8_t* const in[W], std::size_t len) {
  if (absorbed_) fatal("keccak: absorb_once called twice");
  std::size_t offset = 0;
  // offset never passes len, so the subtraction cannot wrap. With len 0 the loop is skipped and
  // the last block holds only padding.
  for (; len - offset >= rate_; offset += rate_) {
    xor_block_lanes(lanes_, in, offset, rate_);
    permute(lanes_);
  }
  const std::size_t tail = len - offset;
  // Example with rate 168 and len 200: one full block is absorbed above, and the 32-byte tail is
  // padded at bytes 32 and 167 of this buffer.
  std::uint8_t last[W][kMaxRate] = {};
  const std::uint8_t* last_ptrs[W];
  for (int k = 0; k < W; ++k) {
    if (tail > 0) std::memcpy(last[k], in[k] + offset, tail);
    last[k][tail] ^= kShakePad;
    last[k][rate_ - 1] ^= 0x80;
    last_ptrs[k] = last[k];
  }
  xor_block_lanes(lanes_, last_ptrs, 0, rate_);
  permute(lanes_);
  absorbed_ = true;
  // fresh_ records that the permuted state has not been output yet, so the first squeezed block
  // needs no permutation.
  fresh_ = true;
}

template <int W>
void ShakeLanes<W>::squeeze_blocks(std::uint8_t* const out[W], std::size_t nblocks) {
  if (!absorbed_) fatal("keccak: squeeze before absorb_once");
  std::uint8_t* dst[W];
  for (int k = 0; k < W; ++k) dst[k] = out[k];
  for (std::size_t b = 0; b < nblocks; ++b) {
    // Each block after the first takes one permutation, so two calls of one block give the same
    // output as one call of two.
    if (!fresh_) permute(lanes_);
    fresh_ = false;
    deinterleave(lanes_, rate_ / 8, dst);
    for (int k = 0; k < W; ++k) dst[k] += rate_;
  }
}

template class ShakeLanes<4>;

}  // namespace l1::crypto::keccak
