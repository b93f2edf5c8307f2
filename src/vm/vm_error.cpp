#include "vm/vm_error.h"

namespace l1::vm {
namespace {

std::string hex_word(std::uint32_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "0x00000000";
  for (int i = 0; i < 8; ++i) out[9 - i] = kDigits[(v >> (4 * i)) & 15];
  return out;
}

}  // namespace

std::string VmError::text() const {
  switch (kind) {
    case VmErrorKind::OutOfGas:
      return "out of gas";
    case VmErrorKind::Reverted:
      return message;
    case VmErrorKind::BadProgram:
      return "bad program: " + message;
    case VmErrorKind::BadInstruction:
      return "bad instruction " + hex_word(value);
    case VmErrorKind::MemoryFault:
      return "memory fault at " + hex_word(value);
    case VmErrorKind::HostFailure:
      return message;
  }
  return {};
}

}  // namespace l1::vm
