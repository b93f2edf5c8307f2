/*
 * Turns a VmError into the text shown to callers, with instruction words and fault addresses
 * written as fixed-width lower-case hex.
 */
#include "vm/vm_error.h"

namespace l1::vm {
namespace {

std::string hex_word(std::uint32_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "0x00000000";
  // Fills the digits from the right, with the lowest nibble going into index 9; 0x1A gives
  // "0x0000001a".
  for (int i = 0; i < 8; ++i) out[9 - i] = kDigits[(v >> (4 * i)) & 15];
  return out;
}

}  // namespace

std::string VmError::text() const {
  switch (kind) {
    case VmErrorKind::kOutOfGas:
      return "out of gas";
    case VmErrorKind::kReverted:
      return message;
    case VmErrorKind::kBadProgram:
      return "bad program: " + message;
    case VmErrorKind::kBadInstruction:
      return "bad instruction " + hex_word(value);
    case VmErrorKind::kMemoryFault:
      return "memory fault at " + hex_word(value);
    case VmErrorKind::kHostFailure:
      return message;
  }
  // Reached only for a kind byte outside the listed enumerators.
  return {};
}

}  // namespace l1::vm
