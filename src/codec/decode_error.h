// The five ways decoding a canonical byte string can fail.
#pragma once

#include <cstdint>
#include <string>

namespace l1::codec {

struct DecodeError {
  enum class Kind : std::uint8_t {
    kUnexpectedLength,
    kNotAllBytesRead,
    kInvalidBool,
    kInvalidOption,
    kUnexpectedVariantTag,
  };
  Kind kind = Kind::kUnexpectedLength;
  std::uint8_t byte = 0;  // the offending byte, for the last three kinds

  std::string text() const;
  bool operator==(const DecodeError&) const = default;
};

}  // namespace l1::codec
