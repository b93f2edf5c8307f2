/*
 * Builds, checks and addresses key policies: address() hashes the encoded policy under the address
 * tag, so any change to the threshold, the keys or their order changes the address. parse_address
 * reads the text form back into the same 32-byte value.
 */
#include "crypto/auth_policy.h"

#include "codec/hash.h"
#include "util/hex.h"
#include "util/text.h"

namespace l1::crypto {

AuthPolicy AuthPolicy::single(PublicKey key) {
  AuthPolicy p;
  p.threshold = 1;
  p.keys.push_back(std::move(key));
  return p;
}

std::optional<PolicyError> AuthPolicy::problem() const {
  if (keys.empty() || keys.size() > kMaxPolicyKeys) return PolicyError::kKeyCount;
  // The threshold is unsigned, so 0 is the only value below 1; with 2 keys, a threshold of 3 fails
  // here.
  if (threshold < 1 || threshold > keys.size()) return PolicyError::kThreshold;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].key.size() != public_key_length(keys[i].scheme)) return PolicyError::kKeyLength;
    for (std::size_t j = 0; j < i; ++j) {
      // Each key is compared with every earlier one, which is at most 28 comparisons for 8 keys.
      if (keys[j] == keys[i]) return PolicyError::kDuplicateKey;
    }
  }
  return std::nullopt;
}

Bytes AuthPolicy::encode() const { return codec::encode(*this, "encode policy"); }

Address AuthPolicy::address() const { return codec::hash(codec::Tag::kAddress, encode()); }

Result<Address, std::string> parse_address(std::string_view text) {
  auto parsed = from_hex_fixed<32>(trim_unicode(text));
  // Text that is not exactly 64 hex digits once trimmed yields this fixed message.
  if (!parsed) return Err{std::string(kAddressSyntaxError)};
  return *parsed;
}

}  // namespace l1::crypto
