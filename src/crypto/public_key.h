// A public key of one of the two schemes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <utility>

#include "codec/encoding.h"
#include "crypto/scheme.h"
#include "util/bytes.h"

namespace l1::crypto {

// H(pk) of an ML-DSA-65 key, kept by the key's first batched verification
// for the later ones: a sender's next transactions skip that hash. Safe to
// fill and read from several threads. It is no part of the key's value: it
// moves with the key, a copy starts without it (its bytes may then change),
// and a key's bytes are not edited in place once it has been verified.
class KeyDigest {
 public:
  static constexpr std::size_t kBytes = 64;

  KeyDigest() = default;
  KeyDigest(const KeyDigest&) {}
  KeyDigest& operator=(const KeyDigest&) {
    state_.store(kEmpty, std::memory_order_relaxed);
    return *this;
  }
  KeyDigest(KeyDigest&& other) noexcept { take(other); }
  KeyDigest& operator=(KeyDigest&& other) noexcept {
    if (this != &other) take(other);
    return *this;
  }
  bool operator==(const KeyDigest&) const { return true; }

  // Copies the digest out; false while there is none.
  bool get(std::span<std::uint8_t, kBytes> out) const;
  // Keeps the digest unless one is there or being written.
  void put(std::span<const std::uint8_t, kBytes> digest) const;

 private:
  enum : std::uint8_t { kEmpty, kWriting, kReady };
  void take(const KeyDigest& other);

  mutable std::atomic<std::uint8_t> state_{kEmpty};
  mutable std::array<std::uint8_t, kBytes> digest_{};
};

struct PublicKey {
  PublicKey() = default;
  PublicKey(SchemeId scheme_id, Bytes key_bytes) : scheme(scheme_id), key(std::move(key_bytes)) {}

  SchemeId scheme = SchemeId::kMlDsa65;
  Bytes key;
  KeyDigest digest;

  bool operator==(const PublicKey&) const = default;
  template <class S, class Self>
  static void fields(S& s, Self& self) {
    s(codec::byte_enum(self.scheme, scheme_byte_valid), self.key);
  }
};

}  // namespace l1::crypto
