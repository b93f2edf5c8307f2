/*
 * A write-once digest slot: put claims it by moving the state from empty to writing, and publishes
 * ready with release, so get's acquire load never sees half-written bytes.
 */
#include "crypto/public_key.h"

#include <algorithm>

namespace l1::crypto {

bool KeyDigest::get(std::span<std::uint8_t, kBytes> out) const {
  if (state_.load(std::memory_order_acquire) != kReady) return false;
  std::copy(digest_.begin(), digest_.end(), out.begin());
  return true;
}

void KeyDigest::put(std::span<const std::uint8_t, kBytes> digest) const {
  std::uint8_t expected = kEmpty;
  // A slot already filled, or claimed by another thread, leaves this call a no-op.
  if (!state_.compare_exchange_strong(expected, kWriting, std::memory_order_acquire)) return;
  std::copy(digest.begin(), digest.end(), digest_.begin());
  state_.store(kReady, std::memory_order_release);
}

void KeyDigest::take(const KeyDigest& other) {
  if (other.get(digest_)) {
    state_.store(kReady, std::memory_order_relaxed);
  } else {
    state_.store(kEmpty, std::memory_order_relaxed);
  }
}

}  // namespace l1::crypto
