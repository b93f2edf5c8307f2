// Four SHAKE streams at a time over f1600_x4, each lane with its own rate,
// input and length.
#include "crypto/mldsa/xof_lanes.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "crypto/keccak/keccak.h"
#include "util/fatal.h"
#include "util/secret.h"

namespace l1::crypto::mldsa {
namespace {

// Lanes are little-endian words, so a state is also its byte string.
static_assert(std::endian::native == std::endian::little);

constexpr std::uint8_t kShakePad = 0x1f;  // SHAKE domain bits, then pad10*1

// state bytes [at, at + n) ^= in; word by word where the state offset allows.
void xor_bytes(keccak::State& state, std::size_t at, const std::uint8_t* in, std::size_t n) {
  auto* bytes = reinterpret_cast<std::uint8_t*>(state);
  for (; n > 0 && at % 8 != 0; --n) bytes[at++] ^= *in++;
  for (; n >= 8; n -= 8, at += 8, in += 8) {
    std::uint64_t w;
    std::memcpy(&w, in, 8);
    state[at / 8] ^= w;
  }
  for (; n > 0; --n) bytes[at++] ^= *in++;
}

// Where one lane is in its stream.
struct Lane {
  int stream = -1;       // index into the batch, -1 when idle
  int piece = 0;         // input still to absorb: piece and offset in it
  std::size_t offset = 0;
  bool squeezing = false;
};

}  // namespace

bool DigestSink::take(const std::uint8_t* block, std::size_t rate) {
  std::memcpy(out_.data(), block, std::min(out_.size(), rate));
  return true;
}

void XofBatch::add(std::size_t rate, std::initializer_list<ByteSpan> input, XofSink& sink) {
  if (count_ == kMaxStreams || input.size() > kMaxPieces) fatal("xof batch overflow");
  Stream& s = streams_[count_++];
  s.rate = rate;
  std::copy(input.begin(), input.end(), s.pieces.begin());
  s.sink = &sink;
}

void XofBatch::run() {
  keccak::State states[4] = {};
  Lane lanes[4];
  int next = 0;
  int active = 0;
  for (;;) {
    // Idle lanes take the next streams.
    for (int k = 0; k < 4; ++k) {
      if (lanes[k].stream < 0 && next < count_) {
        lanes[k] = Lane{next++, 0, 0, false};
        std::memset(states[k], 0, sizeof states[k]);
        ++active;
      }
    }
    if (active == 0) break;
    // Absorbing lanes take one block of input; the last one is padded.
    for (int k = 0; k < 4; ++k) {
      Lane& lane = lanes[k];
      if (lane.stream < 0 || lane.squeezing) continue;
      const Stream& s = streams_[lane.stream];
      auto* bytes = reinterpret_cast<std::uint8_t*>(states[k]);
      std::size_t filled = 0;
      while (filled < s.rate && lane.piece < kMaxPieces) {
        const ByteSpan piece = s.pieces[lane.piece];
        const std::size_t n = std::min(s.rate - filled, piece.size() - lane.offset);
        if (n > 0) xor_bytes(states[k], filled, piece.data() + lane.offset, n);
        filled += n;
        lane.offset += n;
        if (lane.offset == piece.size()) {
          ++lane.piece;
          lane.offset = 0;
        }
      }
      if (filled < s.rate) {
        bytes[filled] ^= kShakePad;
        bytes[s.rate - 1] ^= 0x80;
        lane.squeezing = true;
      }
      // A block that ends exactly with the input still needs a padding block
      // after it: squeezing stays false and the next round pads an empty one.
    }
    keccak::f1600_x4(states);
    // Squeezing lanes hand their block on; finished ones fall idle.
    for (int k = 0; k < 4; ++k) {
      Lane& lane = lanes[k];
      if (lane.stream < 0 || !lane.squeezing) continue;
      const Stream& s = streams_[lane.stream];
      if (s.sink->take(reinterpret_cast<const std::uint8_t*>(states[k]), s.rate)) {
        lane.stream = -1;
        --active;
      }
    }
  }
  wipe(states, sizeof states);
  count_ = 0;
}

}  // namespace l1::crypto::mldsa
