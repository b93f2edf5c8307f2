// Independent SHAKE streams of any rate and input length, run eight (AVX-512)
// or four at a time on the lanes of the multi-way permutations. A lane that
// finishes its stream takes the next one at once, so streams of different
// lengths (ExpandA's 5 blocks, tr's 15, SampleInBall's 1) fill the lanes
// instead of leaving them idle.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "util/bytes.h"

namespace l1::crypto::mldsa {

// Consumer of one stream's output.
class XofSink {
 public:
  // Takes the next rate-sized output block; true once no more is needed.
  virtual bool take(const std::uint8_t* block, std::size_t rate) = 0;

 protected:
  ~XofSink() = default;
};

// Copies the first bytes of the output into a buffer (out.size() <= rate).
class DigestSink final : public XofSink {
 public:
  explicit DigestSink(std::span<std::uint8_t> out) : out_(out) {}
  bool take(const std::uint8_t* block, std::size_t rate) override;

 private:
  std::span<std::uint8_t> out_;
};

class XofBatch {
 public:
  static constexpr int kMaxStreams = 48;
  static constexpr int kMaxPieces = 4;

  // Queues a stream whose input is the concatenation of the pieces (which
  // must outlive run()). Streams start in the order they were added.
  void add(std::size_t rate, std::initializer_list<ByteSpan> input, XofSink& sink);

  // Runs every queued stream to its end, then wipes the Keccak states.
  void run();

 private:
  struct Stream {
    std::size_t rate = 0;
    std::array<ByteSpan, kMaxPieces> pieces{};
    XofSink* sink = nullptr;
  };
  template <int W>
  void run_lanes();
  std::array<Stream, kMaxStreams> streams_{};
  int count_ = 0;
};

}  // namespace l1::crypto::mldsa
