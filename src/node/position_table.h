// Positions in a list of records found again by the 32-byte hash each record
// holds (a transaction's id): an open-addressing table of 4-byte positions,
// so the hashes are stored once, in the records. Every call is handed the
// function that reads a position's hash.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "util/bytes.h"

namespace l1::node {

class PositionTable {
 public:
  // Adds the position, or moves the hash to it when some position already
  // has the same hash.
  template <class HashOf>
  void insert(std::uint32_t position, const Hash32& hash, HashOf hash_of) {
    if (2 * (count_ + 1) > slots_.size()) grow(hash_of);
    std::size_t slot = start(hash);
    for (; slots_[slot] != kEmpty; slot = (slot + 1) & mask()) {
      if (hash_of(slots_[slot]) == hash) {
        slots_[slot] = position;
        return;
      }
    }
    slots_[slot] = position;
    ++count_;
  }

  // Room for `count` positions in all, so that adding that many grows the
  // table no further.
  template <class HashOf>
  void reserve(std::size_t count, HashOf hash_of) {
    while (2 * count > slots_.size()) grow(hash_of);
  }

  template <class HashOf>
  std::optional<std::uint32_t> find(const Hash32& hash, HashOf hash_of) const {
    if (slots_.empty()) return std::nullopt;
    for (std::size_t slot = start(hash); slots_[slot] != kEmpty; slot = (slot + 1) & mask()) {
      if (hash_of(slots_[slot]) == hash) return slots_[slot];
    }
    return std::nullopt;
  }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;

  std::size_t mask() const { return slots_.size() - 1; }
  // The hashes are uniform already: their first bytes pick the slot.
  std::size_t start(const Hash32& hash) const { return Hash32Hasher{}(hash) & mask(); }

  template <class HashOf>
  void grow(HashOf hash_of) {
    const std::vector<std::uint32_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, kEmpty);
    for (const std::uint32_t position : old) {
      if (position == kEmpty) continue;
      std::size_t slot = start(hash_of(position));
      while (slots_[slot] != kEmpty) slot = (slot + 1) & mask();
      slots_[slot] = position;
    }
  }

  std::vector<std::uint32_t> slots_;  // a power of two, at most half full
  std::size_t count_ = 0;
};

}  // namespace l1::node
