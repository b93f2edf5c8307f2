// SHAKE streams run side by side on the lanes of the multi-way Keccak
// permutations (eight with AVX-512, else four), each lane with its own rate,
// input and length. The states stay interleaved throughout: input words go
// straight into their lane, and the output blocks of all lanes come out of
// one in-register transpose.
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
constexpr std::size_t kMaxRate = keccak::kShake128Rate;

// Where one lane is in its stream.
struct Lane {
  int stream = -1;  // index into the batch, -1 when idle
  int piece = 0;    // input still to absorb: piece and offset in it
  std::size_t offset = 0;
  bool fresh = true;  // no block absorbed yet: the state is still to be set
  bool squeezing = false;
};

// The lane's next input bytes (up to 8) as a little-endian word; returns how
// many there were. Words are built in registers: writing bytes to memory and
// reading them back as words would stall on store forwarding.
std::size_t next_word(const std::array<ByteSpan, XofBatch::kMaxPieces>& pieces, Lane& lane,
                      std::uint64_t& word) {
  word = 0;
  std::size_t got = 0;
  while (got < 8 && lane.piece < XofBatch::kMaxPieces) {
    const ByteSpan piece = pieces[lane.piece];
    const std::size_t n = std::min(8 - got, piece.size() - lane.offset);
    if (n == 8) {
      std::memcpy(&word, piece.data() + lane.offset, 8);
    } else {
      for (std::size_t j = 0; j < n; ++j)
        word |= std::uint64_t{piece[lane.offset + j]} << (8 * (got + j));
    }
    got += n;
    lane.offset += n;
    if (lane.offset == piece.size()) {
      ++lane.piece;
      lane.offset = 0;
    }
  }
  return got;
}

// The lane's next block of input as `words` words, padded with the SHAKE
// domain bits if the input ends in it (true then; the final 0x80 is the
// caller's). Whole words come straight from a piece; only one that spans
// a piece's end is assembled byte by byte.
bool absorb_words(const std::array<ByteSpan, XofBatch::kMaxPieces>& pieces, Lane& lane,
                  std::uint64_t* block, std::size_t words) {
  std::size_t i = 0;
  while (i < words) {
    if (lane.piece < XofBatch::kMaxPieces) {
      const ByteSpan piece = pieces[lane.piece];
      const std::size_t whole = std::min((piece.size() - lane.offset) / 8, words - i);
      for (std::size_t j = 0; j < whole; ++j) {
        std::memcpy(&block[i + j], piece.data() + lane.offset + 8 * j, 8);
      }
      i += whole;
      lane.offset += 8 * whole;
      if (i == words) break;
    }
    std::uint64_t w;
    const std::size_t got = next_word(pieces, lane, w);
    if (got < 8) {
      block[i++] = w ^ (std::uint64_t{kShakePad} << (8 * got));
      for (; i < words; ++i) block[i] = 0;
      return true;
    }
    block[i++] = w;
  }
  return false;
}

void permute(keccak::Lanes<4>& lanes) { keccak::f1600_x4_lanes(lanes); }
void permute(keccak::Lanes<8>& lanes) { keccak::f1600_x8_lanes(lanes); }
// Every lane's first kMaxRate bytes, whatever its own rate.
void deinterleave(const keccak::Lanes<4>& lanes, std::uint8_t* const out[4]) {
  keccak::deinterleave_x4(lanes, kMaxRate / 8, out);
}
void deinterleave(const keccak::Lanes<8>& lanes, std::uint8_t* const out[8]) {
  keccak::deinterleave_x8(lanes, kMaxRate / 8, out);
}

// Permutes the states of the busy lanes. Once streams run out only a few are
// busy, and a narrower permutation costs less: the single one for a lone
// lane, the four-way one for up to four (moved into the first four lanes).
template <int W>
void permute_active(keccak::Lanes<W>& state, Lane (&lanes)[W], int active) {
  if (active == 1) {
    for (int k = 0; k < W; ++k) {
      if (lanes[k].stream >= 0) return keccak::f1600_lane(state, k);
    }
  }
  if constexpr (W == 8) {
    if (active <= 4) {
      int idle = 0;
      for (int k = 4; k < 8; ++k) {
        if (lanes[k].stream < 0) continue;
        while (lanes[idle].stream >= 0) ++idle;
        for (int i = 0; i < 25; ++i) state[i][idle] = state[i][k];
        lanes[idle] = lanes[k];
        lanes[k].stream = -1;
      }
      return keccak::f1600_first4_lanes(state);
    }
  }
  permute(state);
}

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
  if (keccak::preferred_lanes() == 8) {
    run_lanes<8>();
  } else {
    run_lanes<4>();
  }
  count_ = 0;
}

template <int W>
void XofBatch::run_lanes() {
  alignas(64) keccak::Lanes<W> state = {};  // idle lanes too are permuted
  // Each lane's output block.
  alignas(64) std::uint8_t out[W][kMaxRate];
  std::uint8_t* out_ptrs[W];
  for (int k = 0; k < W; ++k) out_ptrs[k] = out[k];
  std::uint64_t block[kMaxRate / 8];  // one block of input, as words
  Lane lanes[W];
  int next = 0;
  int active = 0;
  for (;;) {
    // Idle lanes take the next streams.
    for (int k = 0; k < W; ++k) {
      if (lanes[k].stream < 0 && next < count_) {
        lanes[k] = Lane{next++, 0, 0, true, false};
        ++active;
      }
    }
    if (active == 0) break;
    // Absorbing lanes take one block of input; the last one is padded. A
    // block that ends exactly with the input still needs a padding block
    // after it: squeezing stays false and the next round pads an empty one.
    for (int k = 0; k < W; ++k) {
      Lane& lane = lanes[k];
      if (lane.stream < 0 || lane.squeezing) continue;
      const Stream& s = streams_[lane.stream];
      const std::size_t words = s.rate / 8;
      const bool ended = absorb_words(s.pieces, lane, block, words);
      if (ended) block[words - 1] ^= std::uint64_t{0x80} << 56;
      if (lane.fresh) {
        for (std::size_t i = 0; i < words; ++i) state[i][k] = block[i];
        for (std::size_t i = words; i < 25; ++i) state[i][k] = 0;
        lane.fresh = false;
      } else {
        for (std::size_t i = 0; i < words; ++i) state[i][k] ^= block[i];
      }
      lane.squeezing = ended;
    }
    permute_active(state, lanes, active);
    // Squeezing lanes hand their block on; finished ones fall idle.
    deinterleave(state, out_ptrs);
    for (int k = 0; k < W; ++k) {
      Lane& lane = lanes[k];
      if (lane.stream < 0 || !lane.squeezing) continue;
      const Stream& s = streams_[lane.stream];
      if (s.sink->take(out[k], s.rate)) {
        lane.stream = -1;
        --active;
      }
    }
  }
  wipe(state, sizeof state);
  wipe(out, sizeof out);
  wipe(block, sizeof block);
}

template void XofBatch::run_lanes<4>();
template void XofBatch::run_lanes<8>();

}  // namespace l1::crypto::mldsa
