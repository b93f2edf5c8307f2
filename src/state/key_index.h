// Open-addressing map from a state key to the index of its leaf record.
// Slots hold only the record index and 32 bits of the key's hash, so a probe
// touches the records only on a likely match and the table costs 8 bytes per
// slot.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "util/bytes.h"

namespace l1::state {

class KeyIndex {
 public:
  static constexpr std::uint32_t kNone = 0xffffffff;

  KeyIndex() = default;
  KeyIndex(const KeyIndex&) = default;
  KeyIndex& operator=(const KeyIndex&) = default;
  KeyIndex(KeyIndex&& other) noexcept
      : slots_(std::move(other.slots_)), count_(std::exchange(other.count_, 0)) {
    other.slots_.clear();
  }
  KeyIndex& operator=(KeyIndex&& other) noexcept {
    slots_ = std::move(other.slots_);
    other.slots_.clear();
    count_ = std::exchange(other.count_, 0);
    return *this;
  }

  // Mixes all 32 bytes: keys are usually hashes already, but keys sharing long
  // prefixes must not pile up in one probe run.
  static std::uint32_t hash_key(const Hash32& key);

  // The record of `key`, or kNone. key_of(id) gives the key of record id.
  template <class KeyOf>
  std::uint32_t find(const Hash32& key, std::uint32_t hash, const KeyOf& key_of) const {
    if (count_ == 0) return kNone;
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.id_plus_one == 0) return kNone;
      if (s.hash == hash && key_of(s.id_plus_one - 1) == key) return s.id_plus_one - 1;
    }
  }

  // Adds record `id` for a key known to be absent.
  void insert(std::uint32_t hash, std::uint32_t id);
  // Removes record `id`, which must be present under `hash`.
  void erase(std::uint32_t hash, std::uint32_t id);

  std::size_t size() const { return count_; }
  std::size_t bytes() const { return slots_.capacity() * sizeof(Slot); }
  void clear();

  template <class F>
  void for_each(const F& f) const {
    for (const Slot& s : slots_) {
      if (s.id_plus_one != 0) f(s.id_plus_one - 1);
    }
  }

 private:
  static constexpr std::size_t kMinSlots = 16;
  struct Slot {
    std::uint32_t id_plus_one = 0;
    std::uint32_t hash = 0;
  };
  void grow();

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

}  // namespace l1::state
