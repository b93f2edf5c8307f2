#include "state/key_index.h"

#include <cstring>

namespace l1::state {
namespace {

std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

}  // namespace

std::uint32_t KeyIndex::hash_key(const Hash32& key) {
  std::uint64_t w[4];
  std::memcpy(w, key.data(), 32);
  std::uint64_t h = mix(w[0] ^ mix(w[1] ^ mix(w[2] ^ mix(w[3]))));
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

void KeyIndex::insert(std::uint32_t hash, std::uint32_t id) {
  // Keep the load at most 3/4 so that probe runs stay short.
  if ((count_ + 1) * 4 > slots_.size() * 3) grow();
  std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (slots_[i].id_plus_one != 0) i = (i + 1) & mask;
  slots_[i] = Slot{id + 1, hash};
  ++count_;
}

void KeyIndex::erase(std::uint32_t hash, std::uint32_t id) {
  std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (slots_[i].id_plus_one != id + 1) i = (i + 1) & mask;
  // Backward shift: pull later members of the run into the hole when their
  // home slot lies at or before it, so no tombstones are needed.
  for (std::size_t j = (i + 1) & mask; slots_[j].id_plus_one != 0; j = (j + 1) & mask) {
    std::size_t home = slots_[j].hash & mask;
    if (((j - home) & mask) >= ((j - i) & mask)) {
      slots_[i] = slots_[j];
      i = j;
    }
  }
  slots_[i] = Slot{};
  --count_;
}

void KeyIndex::grow() {
  std::vector<Slot> old;
  old.swap(slots_);
  slots_.resize(old.empty() ? kMinSlots : old.size() * 2);
  std::size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.id_plus_one == 0) continue;
    std::size_t i = s.hash & mask;
    while (slots_[i].id_plus_one != 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

void KeyIndex::clear() {
  std::vector<Slot>().swap(slots_);
  count_ = 0;
}

}  // namespace l1::state
