// The two signature schemes and their sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace l1::crypto {

enum class SchemeId : std::uint8_t {
  kMlDsa65 = 1,
  kSlhDsaSha2_128s = 2,
};

inline bool scheme_byte_valid(std::uint8_t b) { return b == 1 || b == 2; }

// The context string of every signature in the system.
inline constexpr std::string_view kSignatureContext = "l1/sig/v1";

constexpr std::size_t public_key_length(SchemeId s) {
  return s == SchemeId::kMlDsa65 ? 1952 : 32;
}
constexpr std::size_t signature_length(SchemeId s) {
  return s == SchemeId::kMlDsa65 ? 3309 : 7856;
}
constexpr std::string_view scheme_display_name(SchemeId s) {
  return s == SchemeId::kMlDsa65 ? "MlDsa65" : "SlhDsaSha2_128s";
}

}  // namespace l1::crypto
