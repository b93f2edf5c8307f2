// Contract programs: 32-bit little-endian RISC-V ELF executables, checked and
// copied into a fresh 1 MiB image before every run.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/bytes.h"
#include "util/result.h"
#include "vm/memory.h"

namespace l1::vm {

inline constexpr std::size_t kMaxProgramSize = 0x80000;

// Why a program was refused; the message is one of the loader's fixed texts
// and points at static storage.
struct BadProgram {
  std::string_view message;
  bool operator==(const BadProgram&) const = default;
};

struct ProgramImage {
  Memory memory;
  std::uint32_t entry = 0;
};

// Reads only the ELF file header and the program-header table, checks them in
// a fixed order and copies the load segments. Never reads outside `program`.
Result<ProgramImage, BadProgram> load(ByteSpan program);

}  // namespace l1::vm
