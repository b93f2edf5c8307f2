// Pool of fixed-size records addressed by 32-bit index. The first chunk grows
// by doubling, so small trees stay small; after it every chunk has the full
// size and never moves. Freed slots are reused first, so the pool stays as
// large as the peak number of live records.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace l1::state {

// Like std::make_unique_for_overwrite, which not every standard library
// (libc++ 14 for the browser build) provides.
template <class T>
std::unique_ptr<T[]> uninitialized_array(std::size_t n) {
  return std::unique_ptr<T[]>(new T[n]);
}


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
  static constexpr std::uint32_t kFirstSize = 32;

  Arena() = default;
  Arena(const Arena& other) { *this = other; }
  Arena& operator=(const Arena& other) {
    if (this == &other) return *this;
    clear();
    for (std::size_t c = 0; c < other.chunks_.size(); ++c) {
      std::uint32_t size = c == 0 ? other.first_size_ : kChunkSize;
      chunks_.push_back(uninitialized_array<T>(size));
      std::memcpy(static_cast<void*>(chunks_.back().get()), other.chunks_[c].get(), sizeof(T) * size);
    }
    first_size_ = other.first_size_;
    used_ = other.used_;
    free_ = other.free_;
    return *this;
  }
  Arena(Arena&& other) noexcept
      : chunks_(std::move(other.chunks_)),
        first_size_(std::exchange(other.first_size_, 0)),
        used_(std::exchange(other.used_, 0)),
        free_(std::move(other.free_)) {
    other.chunks_.clear();
    other.free_.clear();
  }
  Arena& operator=(Arena&& other) noexcept {
    chunks_ = std::move(other.chunks_);
    first_size_ = std::exchange(other.first_size_, 0);
    used_ = std::exchange(other.used_, 0);
    free_ = std::move(other.free_);
    other.chunks_.clear();
    other.free_.clear();
    return *this;
  }

  T& operator[](std::uint32_t i) { return chunks_[i >> kChunkBits][i & (kChunkSize - 1)]; }
  const T& operator[](std::uint32_t i) const { return chunks_[i >> kChunkBits][i & (kChunkSize - 1)]; }

  // Makes sure the next n allocations move no record, so that references
  // held across them stay valid.
  void reserve(std::uint32_t n) {
    if (free_.size() >= n) return;
    std::uint64_t need = std::uint64_t{used_} + (n - free_.size());
    while (need > capacity()) grow();
  }

  // Index of an unused slot; its content is unspecified. May move records
  // unless reserve() said otherwise.
  std::uint32_t allocate() {
    if (!free_.empty()) {
      std::uint32_t i = free_.back();
      free_.pop_back();
      return i;
    }
    if (used_ == capacity()) grow();
    return used_++;
  }
  void release(std::uint32_t i) { free_.push_back(i); }

  std::size_t live() const { return used_ - free_.size(); }
  std::size_t bytes() const { return capacity() * sizeof(T) + free_.capacity() * sizeof(std::uint32_t); }
  void clear() {
    chunks_.clear();
    chunks_.shrink_to_fit();
    free_.clear();
    free_.shrink_to_fit();
    first_size_ = 0;
    used_ = 0;
  }

 private:
  std::uint64_t capacity() const {
    return chunks_.empty() ? 0 : first_size_ + std::uint64_t{kChunkSize} * (chunks_.size() - 1);
  }
  void grow() {
    if (chunks_.empty()) {
      chunks_.push_back(uninitialized_array<T>(kFirstSize));
      first_size_ = kFirstSize;
    } else if (first_size_ < kChunkSize) {
      std::uint32_t size = std::min(first_size_ * 2, kChunkSize);
      auto bigger = uninitialized_array<T>(size);
      std::memcpy(static_cast<void*>(bigger.get()), chunks_[0].get(), sizeof(T) * first_size_);
      chunks_[0] = std::move(bigger);
      first_size_ = size;
    } else {
      chunks_.push_back(uninitialized_array<T>(kChunkSize));
      advise_huge_pages(chunks_.back().get(), sizeof(T) * kChunkSize);
    }
  }

  std::vector<std::unique_ptr<T[]>> chunks_;
  std::uint32_t first_size_ = 0;
  std::uint32_t used_ = 0;
  std::vector<std::uint32_t> free_;
};

}  // namespace l1::state
