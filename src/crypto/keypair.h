// A key pair derived from a 32-byte seed. Lives only in memory; the secret
// key is wiped when the pair goes away.
#pragma once

#include <array>
#include <cstdint>

#include "crypto/public_key.h"
#include "crypto/scheme.h"
#include "util/bytes.h"

namespace l1::crypto {

using Seed = std::array<std::uint8_t, 32>;

class Keypair {
 public:
  // MlDsa65 derives the ML-DSA-65 pair; any other scheme the SLH-DSA pair.
  static Keypair from_seed(SchemeId scheme, const Seed& seed);

  Keypair(Keypair&& other) noexcept;
  Keypair& operator=(Keypair&& other) noexcept;
  Keypair(const Keypair&) = delete;
  Keypair& operator=(const Keypair&) = delete;
  ~Keypair();

  SchemeId scheme() const { return public_key_.scheme; }
  const PublicKey& public_key() const { return public_key_; }
  ByteSpan secret_key() const { return secret_key_; }

 private:
  Keypair(PublicKey public_key, Bytes secret_key)
      : public_key_(std::move(public_key)), secret_key_(std::move(secret_key)) {}
  void wipe_secret();

  PublicKey public_key_;
  Bytes secret_key_;
};

}  // namespace l1::crypto
