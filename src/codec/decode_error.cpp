/*
 * Turns a DecodeError into a readable message, adding the offending byte in decimal for the bool,
 * option and variant-tag kinds.
 */
#include "codec/decode_error.h"

namespace l1::codec {

std::string DecodeError::text() const {
  switch (kind) {
    case Kind::kUnexpectedLength:
      return "Unexpected length of input";
    case Kind::kNotAllBytesRead:
      return "Not all bytes read";
    case Kind::kInvalidBool:
      return "Invalid bool representation: " + std::to_string(byte);
    case Kind::kInvalidOption:
      return "Invalid Option representation: " + std::to_string(byte) +
             ". The first byte must be 0 or 1";
    case Kind::kUnexpectedVariantTag:
      return "Unexpected variant tag: " + std::to_string(byte);
  }
  // Reached only when kind holds a value outside the five enumerators, since each case returns;
  // the text is then empty.
  return "";
}

}  // namespace l1::codec
