// Chunked pool of fixed-size records addressed by 32-bit index. Chunks never
// move, so references stay valid while the pool grows; freed slots are reused
// first, so the pool stays as large as the peak number of live records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace l1::state {

// Asks the kernel to back the aligned interior of [data, data + size) with
// huge pages: the tree's nodes are reached by random walks, and fewer TLB
// misses per walk are worth more than the few megabytes rounded away.
void advise_huge_pages(void* data, std::size_t size);

template <class T>
class Arena {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  static constexpr std::uint32_t kChunkBits = 16;
  static constexpr std::uint32_t kChunkSize = 1u << kChunkBits;

  Arena() = default;
  Arena(const Arena& other) { *this = other; }
  Arena& operator=(const Arena& other) {
    if (this == &other) return *this;
    clear();
    for (const auto& chunk : other.chunks_) {
      add_chunk();
      std::memcpy(static_cast<void*>(chunks_.back().get()), chunk.get(), sizeof(T) * kChunkSize);
    }
    used_ = other.used_;
    free_ = other.free_;
    return *this;
  }
  Arena(Arena&& other) noexcept
      : chunks_(std::move(other.chunks_)),
        used_(std::exchange(other.used_, 0)),
        free_(std::move(other.free_)) {
    other.chunks_.clear();
    other.free_.clear();
  }
  Arena& operator=(Arena&& other) noexcept {
    chunks_ = std::move(other.chunks_);
    used_ = std::exchange(other.used_, 0);
    free_ = std::move(other.free_);
    other.chunks_.clear();
    other.free_.clear();
    return *this;
  }

  T& operator[](std::uint32_t i) { return chunks_[i >> kChunkBits][i & (kChunkSize - 1)]; }
  const T& operator[](std::uint32_t i) const { return chunks_[i >> kChunkBits][i & (kChunkSize - 1)]; }

  // Index of an unused slot; its content is unspecified.
  std::uint32_t allocate() {
    if (!free_.empty()) {
      std::uint32_t i = free_.back();
      free_.pop_back();
      return i;
    }
    if (used_ == chunks_.size() * kChunkSize) add_chunk();
    return used_++;
  }
  void release(std::uint32_t i) { free_.push_back(i); }

  std::size_t live() const { return used_ - free_.size(); }
  std::size_t bytes() const {
    return chunks_.size() * sizeof(T) * kChunkSize + free_.capacity() * sizeof(std::uint32_t);
  }
  void clear() {
    chunks_.clear();
    chunks_.shrink_to_fit();
    free_.clear();
    free_.shrink_to_fit();
    used_ = 0;
  }

 private:
  void add_chunk() {
    chunks_.push_back(std::make_unique_for_overwrite<T[]>(kChunkSize));
    // The first chunk stays on small pages so that small trees stay small.
    if (chunks_.size() > 1) advise_huge_pages(chunks_.back().get(), sizeof(T) * kChunkSize);
  }

  std::vector<std::unique_ptr<T[]>> chunks_;
  std::uint32_t used_ = 0;
  std::vector<std::uint32_t> free_;
};

}  // namespace l1::state
