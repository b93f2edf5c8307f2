// The reasons a contract run fails, each with the text the caller shows.
#pragma once

#include <cstdint>
#include <string>

#include "vm/program.h"

namespace l1::vm {

// Order and texts are fixed: receipts carry the texts.
enum class VmErrorKind : std::uint8_t {
  kOutOfGas,
  kReverted,
  kBadProgram,
  kBadInstruction,
  kMemoryFault,
  kHostFailure,
};

struct VmError {
  VmErrorKind kind = VmErrorKind::kOutOfGas;
  // The instruction word of BadInstruction or the address of MemoryFault.
  std::uint32_t value = 0;
  // The revert bytes (any bytes at all), the loader message or the host's
  // message.
  std::string message;

  static VmError out_of_gas() { return {}; }
  static VmError reverted(std::string bytes) {
    return {VmErrorKind::kReverted, 0, std::move(bytes)};
  }
  static VmError bad_program(BadProgram why) {
    return {VmErrorKind::kBadProgram, 0, std::string(why.message)};
  }
  static VmError bad_instruction(std::uint32_t word) {
    return {VmErrorKind::kBadInstruction, word, {}};
  }
  static VmError memory_fault(std::uint32_t address) {
    return {VmErrorKind::kMemoryFault, address, {}};
  }
  static VmError host_failure(std::string message) {
    return {VmErrorKind::kHostFailure, 0, std::move(message)};
  }

  // "out of gas", the revert bytes, "bad program: {}", "bad instruction {}",
  // "memory fault at {}" (0x and eight lower-case hex digits) or the host's
  // message.
  std::string text() const;

  bool operator==(const VmError&) const = default;
};

}  // namespace l1::vm
