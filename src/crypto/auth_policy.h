// Key policies: a threshold and 1 to 8 public keys; addresses are their hash.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/encoding.h"
#include "crypto/public_key.h"
#include "util/bytes.h"
#include "util/result.h"

namespace l1::crypto {

using Address = Hash32;

inline constexpr std::size_t kMaxPolicyKeys = 8;

enum class PolicyError : std::uint8_t { kKeyCount, kThreshold, kKeyLength, kDuplicateKey };

struct AuthPolicy {
  std::uint8_t threshold = 0;
  std::vector<PublicKey> keys;

  static AuthPolicy single(PublicKey key);

  // What is wrong with the policy, or nothing for a well-formed one. The
  // checks in order: key count, threshold, then per key its length and that
  // no earlier key equals it.
  std::optional<PolicyError> problem() const;
  Address address() const;
  Bytes encode() const;

  bool operator==(const AuthPolicy&) const = default;
  template <class S, class Self>
  static void fields(S& s, Self& self) { s(self.threshold, self.keys); }
};

// 64 hex digits of either case, surrounding Unicode white space ignored.
Result<Address, std::string> parse_address(std::string_view text);
inline constexpr std::string_view kAddressSyntaxError = "Address must be 64 hex characters";

}  // namespace l1::crypto
